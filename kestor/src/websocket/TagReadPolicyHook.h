#pragma once
// The tag access policy's anonymous answers, as REST handlers outside the
// WebSocket ask them. Until the policy installs its checks no tag is public
// and the default is restricted.

#include <functional>
#include <string>

namespace ostrel::api {

using TagPublicReadCheck = std::function<bool(const std::string& tagPath)>;
using TagPolicyDefaultOpenCheck = std::function<bool()>;

void setTagReadPolicyHook(TagPublicReadCheck isPublicRead, TagPolicyDefaultOpenCheck defaultOpen = {});

// True when anonymous clients may read the tag (no "." in the path and the
// policy makes it public).
bool isTagPathPublicRead(const std::string& tagPath);
// True when the policy's default lets anonymous clients read.
bool isTagPolicyDefaultOpen();

}  // namespace ostrel::api

#pragma once

#include <functional>
#include <string>

namespace ostrel::api {

// The tag access policy's answer to whether a client that has not signed in
// may read a tag, shared by the REST routes that filter anonymous reads.
// Until a policy is installed, no tag is public.
using TagPublicReadCheck = std::function<bool(const std::string& tagPath)>;

void setTagPublicReadCheck(TagPublicReadCheck check);
bool isTagPublicRead(const std::string& tagPath);

}  // namespace ostrel::api

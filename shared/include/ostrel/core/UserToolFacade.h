#pragma once
// What a user tool's handler may call on the `ostrel` facade it is handed, in the order offered:
// the gateway's facade serves these and its editor in the designer completes them. Standard
// library only, as the gateway includes it too.
#include <array>
#include <string_view>

namespace ostrel {

// Open to a tool of every class.
inline constexpr std::array<std::string_view, 7> kUserToolFacadeReadMethods{
    "read_tags",          "list_tags",           "search_tags",       "query_history",
    "list_active_alarms", "query_alarm_journal", "list_named_queries"};
// Open to a propose tool as well, after the read methods.
inline constexpr std::array<std::string_view, 2> kUserToolFacadeProposeMethods{"propose_tag_write",
                                                                              "propose_resource_change"};

} // namespace ostrel

// Node graphs of gateway event scripts and binding transforms as a project file or the
// designer gives them, compiled to the Python they run as.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "scriptdefs/ScriptGraph.h"
#include "scriptdefs/ScriptGraphCompiler.h"

using namespace ostrel;
using namespace ostrel::scripting;
using nlohmann::json;

namespace {

// Python ends a line at \n, \r or \r\n. Inside the function every line is indented, so no
// node text can add a statement outside it or cut the function short.
void checkShape(const std::string& source, std::string_view head) {
    if (source.empty()) return;
    fuzz::require(source.size() < (5u << 20), "a program past the size limit");
    std::string lines;
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n') continue;
        lines += source[i] == '\r' ? '\n' : source[i];
    }
    const auto at = lines.find("\n" + std::string(head) + "\n");
    fuzz::require(at != std::string::npos, "no function head");
    std::string_view rest = std::string_view(lines).substr(at + head.size() + 2);
    bool called = false;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.empty() || line.starts_with("    ")) {
            fuzz::require(!called || line.empty(), "text after the call");
            continue;
        }
        // The one line at the left margin after the body: the call.
        fuzz::require(!called, "a statement outside the function");
        called = true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 16 * 1024) return -1;
    // Input: a trigger byte, then the graph document.
    const auto trigger = static_cast<ScriptTrigger>(data[0] % 5);
    const json graph = json::parse(data + 1, data + size, nullptr, false);
    if (graph.is_discarded()) return 0;
    constexpr std::string_view kHeads[] = {"def main():", "def main():",
                                           "def on_tag_change(tag_path, new_value, old_value, quality):",
                                           "def on_tick():"};
    try {
        if (data[0] % 5 == 4) {
            checkShape(ScriptGraphCompiler::compileBinding(parseScriptGraph(graph), "fuzz\nname"), "def evaluate(value):");
        } else {
            checkShape(ScriptGraphCompiler::compile(graph, trigger, "fuzz\rname"), kHeads[data[0] % 5]);
        }
    } catch (const json::exception&) {
        // A wrongly typed member: the loader reports the graph as unreadable.
    }
    return 0;
}

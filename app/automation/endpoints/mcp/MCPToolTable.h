#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One declared argument of a tool, or one field of the objects inside an array argument.
struct MCPArgument {
    std::string name;
    std::string type;  // a JSON Schema type name
    std::string description;
    bool required = false;
};

// One MCP tool: the control verb it runs and the arguments an agent may pass to it.
struct MCPTool {
    std::string name;
    std::string description;
    std::string verb;
    std::vector<MCPArgument> arguments;
    // (flag, verb): the flag argument given as the boolean true runs that verb instead.
    std::optional<std::pair<std::string, std::string>> alternate;
    // Added to every request of the tool as booleans, in this order.
    std::vector<std::pair<std::string, bool>> constants;
    // When set, picks the verb of each call from its arguments.
    std::function<std::string(const nlohmann::ordered_json& arguments)> route;
    // Fields of the objects inside an array argument, by the argument's name.
    std::map<std::string, std::vector<MCPArgument>> objectItems;
};

// The 66 tools in the order agents see them; made once, shared by every thread.
const std::vector<MCPTool>& mcpToolTable();

// The tool's input schema: {"type":"object","properties":{…},"required":[…]}.
nlohmann::ordered_json mcpInputSchema(const MCPTool& tool);

// The first tool of that name; none when no tool has it.
const MCPTool* mcpFindTool(const std::string& name);

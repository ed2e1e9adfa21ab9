// The interface calls the core through typed maps (ui/src/lib/bridgeCommands.ts and
// bridgeEvents.ts). A command or event renamed on one side only, or an argument key spelled
// differently, compiles on both sides and fails only when a user reaches it: these tests read
// the maps' source and hold them to the core's command and event tables.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.h"
#include "runtime/event_table.h"

namespace {

using namespace kendrivel;

std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(KENDRIVEL_SOURCE_DIR) + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text between `open` at `from` and its matching `close`.
std::string balanced(const std::string& text, size_t from, char open, char close) {
  int depth = 0;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == open) ++depth;
    if (text[i] == close && --depth == 0) return text.substr(from + 1, i - from - 1);
  }
  return {};
}

// Splits at `separator` where no bracket is open.
std::vector<std::string> split_top_level(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string current;
  int depth = 0;
  for (char c : text) {
    if (c == '{' || c == '<' || c == '(' || c == '[') ++depth;
    if (c == '}' || c == '>' || c == ')' || c == ']') --depth;
    if (c == separator && depth == 0) {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  parts.push_back(current);
  return parts;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \n\t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \n\t") - first + 1);
}

// Drops `// …` comments, so that a comment's words never read as members.
std::string without_comments(const std::string& text) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto comment = line.find("//");
    out += (comment == std::string::npos ? line : line.substr(0, comment)) + "\n";
  }
  return out;
}

// A member of a TypeScript object type: its name and whether it may be left out.
using Members = std::map<std::string, bool>;

// The named object types of one file: `type X = …;` and `export interface X { … }`.
class TypeScriptTypes {
 public:
  explicit TypeScriptTypes(const std::string& source) : source_(without_comments(source)) {}

  // The members of a type written as object literals, named types of the file and `&`s of
  // them; nullopt where the type is written in another file or is no object.
  std::optional<Members> members(const std::string& expression) const {
    Members all;
    for (const std::string& raw : split_top_level(expression, '&')) {
      const std::string part = trim(raw);
      std::optional<Members> one;
      if (part.starts_with("{")) {
        one = literal_members(balanced(part, 0, '{', '}'));
      } else if (auto body = named_body(part)) {
        one = members(*body);
      }
      if (!one) return std::nullopt;
      all.insert(one->begin(), one->end());
    }
    return all;
  }

  // The body of `export interface <name> { … }`, one member a line.
  std::string interface_body(const std::string& name) const {
    const auto at = source_.find("interface " + name + " {");
    if (at == std::string::npos) return {};
    return balanced(source_, source_.find('{', at), '{', '}');
  }

 private:
  std::optional<std::string> named_body(const std::string& name) const {
    if (name == "NoArgs") return std::string("{}");
    if (const auto at = source_.find("type " + name + " = "); at != std::string::npos) {
      const auto start = at + name.size() + 8;
      // A body over several lines has ";\n" inside its braces: look for the end after them.
      const auto after_braces =
          source_[start] == '{' ? start + balanced(source_, start, '{', '}').size() + 2 : start;
      return source_.substr(start, source_.find(";\n", after_braces) - start);
    }
    if (const auto at = source_.find("interface " + name + " {"); at != std::string::npos) {
      return "{" + interface_body(name) + "}";
    }
    return std::nullopt;
  }

  static Members literal_members(const std::string& body) {
    Members found;
    for (const std::string& raw : split_top_level(body, ';')) {
      const std::string member = trim(raw);
      const auto colon = member.find(':');
      if (member.empty() || colon == std::string::npos) continue;
      std::string key = trim(member.substr(0, colon));
      const bool optional = key.ends_with("?");
      if (optional) key.pop_back();
      found[key] = optional;
    }
    return found;
  }

  std::string source_;
};

// The entries of a map interface: `name: <type>;`, the name quoted or not.
std::map<std::string, std::string> map_entries(const TypeScriptTypes& types, const std::string& map) {
  std::map<std::string, std::string> entries;
  for (const std::string& raw : split_top_level(types.interface_body(map), ';')) {
    const std::string entry = trim(raw);
    const auto colon = entry.starts_with("'") ? entry.find(':', entry.find('\'', 1)) : entry.find(':');
    if (entry.empty() || colon == std::string::npos) continue;
    std::string name = trim(entry.substr(0, colon));
    if (name.starts_with("'")) name = name.substr(1, name.size() - 2);
    entries[name] = trim(entry.substr(colon + 1));
  }
  return entries;
}

// The framework's own operations and the window's own events are registered by the desktop
// host, not by the tables.
bool is_host_name(std::string_view name) {
  return name.starts_with("plugin:") || name.starts_with("kendrivel://");
}

TEST(BridgeMapsTest, EveryCommandOfTheCoreIsInTheBridgeWithTheSameArgumentKeys) {
  const TypeScriptTypes types(read_source("ui/src/lib/bridgeCommands.ts"));
  const auto entries = map_entries(types, "Commands");
  ASSERT_GT(entries.size(), 100u) << "the Commands map was not read";

  std::set<std::string> core_names;
  for (const commands::CommandSpec& spec : commands::command_table()) {
    const std::string name(spec.name);
    core_names.insert(name);
    const auto entry = entries.find(name);
    if (entry == entries.end()) {
      ADD_FAILURE() << "the bridge has no command " << name;
      continue;
    }
    // `Command<Args, Reply>`: the arguments are the first of the two.
    const std::string& type = entry->second;
    const auto arguments = trim(split_top_level(balanced(type, type.find('<'), '<', '>'), ',')[0]);
    const auto members = types.members(arguments);
    if (!members) {
      ADD_FAILURE() << name << ": the bridge's arguments " << arguments << " were not read";
      continue;
    }
    Members core;
    for (const commands::ArgumentSpec& argument : spec.arguments) {
      core[std::string(argument.key)] = argument.optional;
    }
    EXPECT_EQ(*members, core) << "the argument keys of " << name << " (key → may be left out)";
  }
  for (const auto& [name, type] : entries) {
    if (!is_host_name(name)) {
      EXPECT_TRUE(core_names.contains(name)) << "the core has no command " << name;
    }
  }
}

TEST(BridgeMapsTest, EveryEventOfTheCoreIsInTheBridgeWithTheSamePayloadKeys) {
  const TypeScriptTypes types(read_source("ui/src/lib/bridgeEvents.ts"));
  const auto entries = map_entries(types, "Events");
  ASSERT_GT(entries.size(), 30u) << "the Events map was not read";

  std::set<std::string> core_names;
  for (const runtime::EventSpec& spec : runtime::event_table()) {
    const std::string name(spec.name);
    core_names.insert(name);
    const auto entry = entries.find(name);
    if (entry == entries.end()) {
      ADD_FAILURE() << "the bridge has no event " << name;
      continue;
    }
    if (spec.payload != runtime::PayloadKind::kRecord) continue;
    // A record written in another file (Source, ThemeSettings …) is that file's to keep.
    const auto members = types.members(entry->second);
    if (!members) continue;
    Members core;
    for (std::string_view key : spec.keys) {
      const bool optional = key.ends_with("?");
      core[std::string(optional ? key.substr(0, key.size() - 1) : key)] = false;
    }
    Members bridge;
    for (const auto& [key, optional] : *members) bridge[key] = false;
    EXPECT_EQ(bridge, core) << "the payload keys of " << name;
  }
  for (const auto& [name, type] : entries) {
    if (!is_host_name(name)) {
      EXPECT_TRUE(core_names.contains(name)) << "the core has no event " << name;
    }
  }
}

}  // namespace

// The page API declarations (sdk/kvshell.d.ts) list exactly the actions the dispatcher serves.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "bridge/ActionTable.h"
#include "notifications/NotificationActions.h"

namespace kv::bridge {
namespace {

// Collects the action names from the declarations file. A file that can't be opened leaves the
// text empty, so the failure shows up as a missing interface.
std::set<std::string> declaredActions() {
  std::ifstream in(KV_PAGE_API_DECLARATIONS);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const auto start = all.find("export interface Actions {");
  EXPECT_NE(start, std::string::npos) << "no Actions interface in " << KV_PAGE_API_DECLARATIONS;
  if (start == std::string::npos) return {};
  // The interface ends at the first closing brace in column zero; the indented braces of its
  // entries don't cut it short.
  const std::string block = all.substr(start, all.find("\n}\n", start) - start);
  std::set<std::string> out;
  // Exactly two spaces before the name: "\n  GET_FCM_TOKEN: {" yields GET_FCM_TOKEN, while members
  // indented deeper are passed over.
  const std::regex entry(R"(\n  ([A-Z0-9_]+): \{)");
  for (std::sregex_iterator it(block.begin(), block.end(), entry), end; it != end; ++it) out.insert((*it)[1]);
  return out;
}

TEST(PageApiDeclarations, ListExactlyTheActionsTheDispatcherServes) {
  auto& table = ActionTable::instance();
  notifications::registerNotificationActions(table);
  std::set<std::string> served;
  for (auto action : allBridgeActions()) served.insert(std::string(wireText(action)));
  // An action still answered "Not supported yet" is not part of the page API.
  for (auto action : table.waiting()) served.erase(std::string(wireText(action)));

  const auto declared = declaredActions();
  // Two one-way checks instead of one set comparison, so a failure names each action and the side
  // that lacks it.
  for (const auto& name : served) EXPECT_TRUE(declared.count(name)) << name << " is served but not declared";
  for (const auto& name : declared) EXPECT_TRUE(served.count(name)) << name << " is declared but not served";
}

}  // namespace
}  // namespace kv::bridge

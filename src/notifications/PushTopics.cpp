/*
 * Builds the broker topics of a project and checks the names that go into them. The builders only
 * join their parts, so names from outside must pass the checks first.
 */
#include "notifications/PushTopics.h"

#include <algorithm>
#include <cctype>

#include "core/Errors.h"

namespace kv::notifications {
namespace {

constexpr std::size_t kMaxName = 200;

// Length is counted in bytes. The slash, plus and hash of MQTT topics fail the test, so a name
// stays within one level.
bool plainName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxName && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '%';
  });
}

}  // namespace

// Project "shop" and token "abc" give "shop/devices/abc".
std::string deviceTopic(const std::string& projectId, const std::string& token) {
  return projectId + "/devices/" + token;
}

std::string namedTopic(const std::string& projectId, const std::string& name) {
  return projectId + "/topics/" + name;
}

void requireProjectId(const std::string& projectId) {
  if (!plainName(projectId)) {
    throw Error("Invalid projectId \"" + projectId + "\": use letters, digits and -_.~% (at most 200)");
  }
}

void requireTopicName(const std::string& name) {
  if (!plainName(name)) throw Error("Invalid topic \"" + name + "\": use letters, digits and -_.~% (at most 200)");
}

}  // namespace kv::notifications

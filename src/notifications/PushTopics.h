#pragma once
#include <string>

namespace kv::notifications {

// Where messages for one project live on the broker: `<projectId>/devices/<token>` for one device,
// `<projectId>/topics/<name>` for a topic.
std::string deviceTopic(const std::string& projectId, const std::string& token);
std::string namedTopic(const std::string& projectId, const std::string& name);

// Throws kv::Error unless `projectId` and a topic name are plain names: letters, digits and
// "-_.~%", so that no MQTT wildcard or level separator reaches the broker.
void requireProjectId(const std::string& projectId);
void requireTopicName(const std::string& name);

}  // namespace kv::notifications

/*
 * Publishes one message file to an MQTT broker. The options are parsed and checked first, then the
 * topic, broker settings and payload are prepared, and only after that is a connection opened. A
 * bad option, name or message is therefore reported without any network traffic. The message's
 * `ttl` travels twice, inside the payload and as the expiry of the publish itself.
 */
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "core/Clock.h"
#include "core/Errors.h"
#include "core/JsonParse.h"
#include "core/Settings.h"
#include "notifications/DeviceToken.h"
#include "notifications/MqttClient.h"
#include "notifications/PushMessageJson.h"
#include "notifications/PushTopics.h"
#include "tool/CommandRegistry.h"
#include "tool/RunOnLoop.h"

namespace kv::tool {
namespace {

namespace asio = boost::asio;
using notifications::MqttClient;

// parseSend fills this and guarantees that exactly one of token and topic is set, and that user
// and passwordFile are both set or both absent. pushSend dereferences them on that basis.
struct SendOptions {
  std::string broker;
  std::string project;
  std::optional<std::string> token;
  std::optional<std::string> topic;
  std::optional<std::string> user;
  std::optional<std::filesystem::path> passwordFile;
  std::filesystem::path messageFile;
};

// `what` only names the file's role in the error text. The bytes are read unchanged.
std::string readFile(const std::filesystem::path& file, const char* what) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error(std::string("Cannot read the ") + what + " " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

SendOptions parseSend(const Args& args) {
  SendOptions o;
  bool haveMessage = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto& a = args[i];
    // Moves the loop index past the value, so the value is not parsed as an option. It is taken as
    // it is: "--token -x" gives the token "-x".
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--broker") {
      o.broker = value();
    } else if (a == "--project") {
      o.project = value();
    } else if (a == "--token") {
      o.token = value();
    } else if (a == "--topic") {
      o.topic = value();
    } else if (a == "--user") {
      o.user = value();
    } else if (a == "--password-file") {
      o.passwordFile = value();
    } else if (!haveMessage && (a.empty() || a[0] != '-')) {
      // Only the first plain argument is the message file; a second one falls through to the
      // "unknown argument" error.
      o.messageFile = a;
      haveMessage = true;
    } else {
      throw UsageError("unknown argument " + a);
    }
  }
  if (o.broker.empty() || o.project.empty() || !haveMessage) {
    throw UsageError("--broker, --project and a message file are required");
  }
  // Equal has_value() results mean both or neither were given, so one comparison rejects the two
  // cases.
  if (o.token.has_value() == o.topic.has_value()) throw UsageError("give exactly one of --token and --topic");
  if (o.user.has_value() != o.passwordFile.has_value()) throw UsageError("--user and --password-file go together");
  return o;
}

// The message as it goes on the wire: checked, with a message id and the send time added unless
// the file has them.
std::string wireText(const std::string& fileText, std::optional<std::uint32_t>& expiry) {
  notifications::parseWireMessage(fileText);  // throws for a message the shell would drop
  auto doc = parseOrderedJson(fileText);
  // A null value counts as missing here and for sentTime, and is overwritten. Other existing
  // values are kept.
  if (!doc.contains("messageId") || doc["messageId"].is_null()) {
    doc["messageId"] = notifications::newDeviceToken();
  }
  if (!doc.contains("sentTime") || doc["sentTime"].is_null()) {
    // Milliseconds since the clock's epoch.
    doc["sentTime"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::instance().now().time_since_epoch()).count();
  }
  // Parsed again after the additions, so the text that is really sent has passed the check too.
  const auto message = notifications::parseWireMessage(doc.dump());
  if (message.ttl && *message.ttl > 0) {
    // MQTT holds the expiry in 32 bits, so larger values are capped: 60 stays 60, while 5000000000
    // becomes 4294967295. A missing, zero or negative ttl leaves `expiry` empty.
    expiry =
        static_cast<std::uint32_t>(std::min<std::int64_t>(*message.ttl, std::numeric_limits<std::uint32_t>::max()));
  }
  return doc.dump();
}

// Parameters are taken by value so that they live in the coroutine's frame across its suspensions.
asio::awaitable<void> send(notifications::MqttSettings settings, std::string topic, std::string payload,
                           std::optional<std::uint32_t> expiry) {
  MqttClient::Events none;
  auto client = co_await MqttClient::connect(std::move(settings), std::move(none));
  co_await client->publish(std::move(topic), std::move(payload), expiry);
}

int pushSend(const Args& args) {
  const auto o = parseSend(args);
  notifications::requireProjectId(o.project);
  if (o.topic) notifications::requireTopicName(*o.topic);
  // The token becomes a part of the topic name just as a named topic does, so it has to pass the
  // same check.
  if (o.token) notifications::requireTopicName(*o.token);
  const std::string topic =
      o.topic ? notifications::namedTopic(o.project, *o.topic) : notifications::deviceTopic(o.project, *o.token);

  notifications::MqttSettings settings;
  settings.broker = notifications::parseBrokerAddress(o.broker);
  settings.extraCaFile = Settings::current().extraCaFile;
  if (o.user) {
    settings.user = o.user;
    auto password = readFile(*o.passwordFile, "password file");
    // Only the first line is the password: "abc\r\n" gives "abc", so the line break an editor adds
    // is not sent.
    if (auto end = password.find_first_of("\r\n"); end != std::string::npos) password.resize(end);
    settings.password = std::move(password);
  }
  std::optional<std::uint32_t> expiry;
  const auto payload = wireText(readFile(o.messageFile, "message file"), expiry);
  // Throws out of the command if connecting or publishing fails, so "sent to" is printed only
  // after publish() has completed.
  runOnLoop(send(std::move(settings), topic, payload, expiry));
  std::printf("sent to %s\n", topic.c_str());
  return 0;
}

int pushCommand(const Args& args) {
  if (args.empty() || args[0] != "send") throw UsageError("expected send");
  return pushSend(args);
}

const CommandRegistration registration{
    "push",
    {"publish a push message to the broker",
     "Usage: kvctl push send --broker mqtts://HOST[:PORT] --project ID (--token T | --topic NAME)\n"
     "                       [--user U --password-file F] MESSAGE.json\n"
     "Publishes MESSAGE.json (a push message object) with QoS 1 to ID/devices/T or ID/topics/NAME.\n"
     "A message id and the send time are added unless the file has them; `ttl` (seconds) becomes\n"
     "the message's expiry. The broker is trusted through the system CAs and the settings'\n"
     "extraCaFile.\n",
     pushCommand}};

}  // namespace
}  // namespace kv::tool

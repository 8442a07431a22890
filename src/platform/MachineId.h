#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kv::platform {

// A stable identifier of this machine for one application, derived from the machine id (the 32
// hexadecimal digits of /etc/machine-id): HMAC-SHA256 keyed with the machine id over the
// application id, cut to 128 bits and marked as a version 4 UUID. The machine id itself is
// confidential and never handed out. None when `machineIdText` is not a machine id.
std::optional<std::string> appSpecificMachineUuid(std::string_view machineIdText, std::string_view applicationId);

// The machine id file's content (/etc/machine-id, else /var/lib/dbus/machine-id); none when
// neither can be read.
std::optional<std::string> readMachineIdText();

}  // namespace kv::platform

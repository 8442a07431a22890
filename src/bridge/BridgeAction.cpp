/*
 * Translates between bridge actions and their text on the wire, using one constexpr table. A
 * compile-time check ties each row's position to its action's numeric value, so going from action
 * to text is a plain index, while going from text to action searches the rows. The list of all
 * actions is built from the same table and therefore has the same order.
 */
#include "bridge/BridgeAction.h"

#include <utility>

namespace kv::bridge {
namespace {

using A = BridgeActionFromSdk;

// The texts can't be derived from the enumerator names: getVersion is "GET_APP_VERSION" and
// directoryExists is "DIR_EXISTS". A new action needs its row at the place where the enum declares
// it.
constexpr std::array<std::pair<A, std::string_view>, kBridgeActionCount> kWire{{
    {A::ready, "READY"},
    {A::save, "SAVE"},
    {A::read, "READ"},
    {A::delete_, "DELETE"},
    {A::navigate, "NAVIGATE"},
    {A::close, "CLOSE"},
    {A::error, "ERROR"},
    {A::shellHttpRequest, "SHELL_HTTP_REQUEST"},
    {A::batchRead, "BATCH_READ"},
    {A::list, "LIST"},
    {A::downloadFile, "DOWNLOAD_FILE"},
    {A::deleteFile, "DELETE_FILE"},
    {A::saveBase64File, "SAVE_BASE64_FILE"},
    {A::saveFileToDownloads, "SAVE_FILE_TO_DOWNLOADS"},
    {A::initStream, "INIT_STREAM"},
    {A::disposeStream, "DISPOSE_STREAM"},
    {A::fetchDecryptedSegment, "FETCH_DECRYPTED_SEGMENT"},
    {A::decryptSegment, "DECRYPT_SEGMENT"},
    {A::getDeviceId, "GET_DEVICE_ID"},
    {A::getDeviceInfo, "GET_DEVICE_INFO"},
    {A::getVersion, "GET_APP_VERSION"},
    {A::getBuildNumber, "GET_BUILD_NUMBER"},
    {A::getDeviceType, "GET_DEVICE_TYPE"},
    {A::getFixedProjectId, "GET_FIXED_PROJECT_ID"},
    {A::getLocalServerUrl, "GET_LOCAL_SERVER_URL"},
    {A::getSystemUptime, "GET_SYSTEM_UPTIME"},
    {A::runCommand, "RUN_COMMAND"},
    {A::enableWakelock, "ENABLE_WAKELOCK"},
    {A::disableWakelock, "DISABLE_WAKELOCK"},
    {A::fileExists, "FILE_EXISTS"},
    {A::directoryExists, "DIR_EXISTS"},
    {A::readSystemFile, "READ_SYSTEM_FILE"},
    {A::clearProject, "CLEAR_PROJECT"},
    {A::requestInAppReview, "REQUEST_IN_APP_REVIEW"},
    {A::setPreferredOrientations, "SET_PREFERRED_ORIENTATIONS"},
    {A::setSystemUiMode, "SET_SYSTEM_UI_MODE"},
    {A::setSystemUiOverlayStyle, "SET_SYSTEM_UI_OVERLAY_STYLE"},
    {A::getSafeAreaInsets, "GET_SAFE_AREA_INSETS"},
    {A::hapticFeedback, "HAPTIC_FEEDBACK"},
    {A::launchUrl, "LAUNCH_URL"},
    {A::openWebView, "OPEN_WEBVIEW"},
    {A::getAppSupportDir, "GET_APP_SUPPORT_DIR"},
    {A::downloadToPath, "DOWNLOAD_TO_PATH"},
    {A::extractZip, "EXTRACT_ZIP"},
    {A::listDir, "LIST_DIR"},
    {A::deletePath, "DELETE_PATH"},
    {A::spawnDetachedProcess, "SPAWN_DETACHED_PROCESS"},
    {A::exitApp, "EXIT_APP"},
    {A::setFullscreen, "SET_FULLSCREEN"},
    {A::initFirebaseApp, "INIT_FIREBASE_APP"},
    {A::initLocalNotifications, "INIT_LOCAL_NOTIFICATIONS"},
    {A::requestNotificationPermission, "REQUEST_NOTIFICATION_PERMISSION"},
    {A::startFcmListeners, "START_FCM_LISTENERS"},
    {A::subscribeToTopic, "SUBSCRIBE_TO_TOPIC"},
    {A::unsubscribeFromTopic, "UNSUBSCRIBE_FROM_TOPIC"},
    {A::getFcmToken, "GET_FCM_TOKEN"},
    {A::getInitialFcmMessage, "GET_INITIAL_FCM_MESSAGE"},
    {A::showLocalNotification, "SHOW_LOCAL_NOTIFICATION"},
}};

// Swapping the rows of save and read would put value 2 at index 1 and fail here. A row left out at
// the end fails too, because the unfilled last element is zero-initialised and its value 0 doesn't
// match its index.
constexpr bool tableFollowsDeclarationOrder() {
  for (std::size_t i = 0; i < kWire.size(); ++i) {
    if (static_cast<std::size_t>(kWire[i].first) != i) return false;
  }
  return true;
}
// Without this guarantee wireText could return another action's text without any error.
static_assert(tableFollowsDeclarationOrder(), "wire table must list every action in declaration order");

constexpr std::array<A, kBridgeActionCount> makeAll() {
  std::array<A, kBridgeActionCount> all{};
  for (std::size_t i = 0; i < kWire.size(); ++i) all[i] = kWire[i].first;
  return all;
}
constexpr auto kAll = makeAll();

}  // namespace

const std::array<BridgeActionFromSdk, kBridgeActionCount>& allBridgeActions() {
  return kAll;
}

std::string_view wireText(BridgeActionFromSdk action) {
  // Indexes without a range check, so the action must be a declared enumerator.
  return kWire[static_cast<std::size_t>(action)].second;
}

// Matches the whole text and its case: "save" finds nothing, and "DELETE" doesn't match
// "DELETE_FILE". Unknown text gives nullopt, leaving the answer to the caller.
std::optional<BridgeActionFromSdk> bridgeActionFromText(std::string_view text) {
  for (const auto& [value, wire] : kWire) {
    if (wire == text) return value;
  }
  return std::nullopt;
}

}  // namespace kv::bridge

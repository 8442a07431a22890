#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace kv::bridge {

// The actions a page may name; each value carries its wire text.
enum class BridgeActionFromSdk {
  ready,
  save,
  read,
  delete_,
  navigate,
  close,
  error,
  shellHttpRequest,
  batchRead,
  list,
  downloadFile,
  deleteFile,
  saveBase64File,
  saveFileToDownloads,
  initStream,
  disposeStream,
  fetchDecryptedSegment,
  decryptSegment,
  getDeviceId,
  getDeviceInfo,
  getVersion,
  getBuildNumber,
  getDeviceType,
  getFixedProjectId,
  getLocalServerUrl,
  getSystemUptime,
  runCommand,
  enableWakelock,
  disableWakelock,
  fileExists,
  directoryExists,
  readSystemFile,
  clearProject,
  requestInAppReview,
  setPreferredOrientations,
  setSystemUiMode,
  setSystemUiOverlayStyle,
  getSafeAreaInsets,
  hapticFeedback,
  launchUrl,
  openWebView,
  getAppSupportDir,
  downloadToPath,
  extractZip,
  listDir,
  deletePath,
  spawnDetachedProcess,
  exitApp,
  setFullscreen,
  initFirebaseApp,
  initLocalNotifications,
  requestNotificationPermission,
  startFcmListeners,
  subscribeToTopic,
  unsubscribeFromTopic,
  getFcmToken,
  getInitialFcmMessage,
  showLocalNotification,
};

inline constexpr std::size_t kBridgeActionCount = 58;

// Every value in declaration order.
const std::array<BridgeActionFromSdk, kBridgeActionCount>& allBridgeActions();

std::string_view wireText(BridgeActionFromSdk action);

// Exact, case-sensitive match against the wire texts; none for any other text.
std::optional<BridgeActionFromSdk> bridgeActionFromText(std::string_view text);

}  // namespace kv::bridge

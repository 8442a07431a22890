// The KV Shell page API as functions: one per action, events with on(), refused calls as
// ShellCallError. No dependencies, no build step; types in kvshell.d.ts beside this file.

export class ShellCallError extends Error {
  constructor(action, cause) {
    super(`${action} was refused by the shell: ${cause instanceof Error ? cause.message : String(cause)}`, { cause });
    this.name = 'ShellCallError';
    this.action = action;
  }
}

export async function call(message) {
  const bridge = window.kvshell;
  if (!bridge) throw new ShellCallError(message.action, new Error('window.kvshell is missing: not inside KV Shell'));
  try {
    return await bridge.callHandler('AppBridge', message);
  } catch (e) {
    throw new ShellCallError(message.action, e);
  }
}

const action = (name) => (fields) => call({ ...fields, action: name });

export const ready = action('READY');
export const navigate = action('NAVIGATE');
export const close = action('CLOSE');
export const error = action('ERROR');
export const save = action('SAVE');
export const read = action('READ');
export const remove = action('DELETE');
export const batchRead = action('BATCH_READ');
export const list = action('LIST');
export const clearProject = action('CLEAR_PROJECT');
export const getLocalServerUrl = action('GET_LOCAL_SERVER_URL');
export const getFixedProjectId = action('GET_FIXED_PROJECT_ID');
export const shellHttpRequest = action('SHELL_HTTP_REQUEST');
export const downloadFile = action('DOWNLOAD_FILE');
export const deleteFile = action('DELETE_FILE');
export const saveBase64File = action('SAVE_BASE64_FILE');
export const saveFileToDownloads = action('SAVE_FILE_TO_DOWNLOADS');
export const downloadToPath = action('DOWNLOAD_TO_PATH');
export const extractZip = action('EXTRACT_ZIP');
export const listDir = action('LIST_DIR');
export const deletePath = action('DELETE_PATH');
export const fileExists = action('FILE_EXISTS');
export const dirExists = action('DIR_EXISTS');
export const readSystemFile = action('READ_SYSTEM_FILE');
export const getAppSupportDir = action('GET_APP_SUPPORT_DIR');
export const spawnDetachedProcess = action('SPAWN_DETACHED_PROCESS');
export const runCommand = action('RUN_COMMAND');
export const exitApp = action('EXIT_APP');
export const getDeviceId = action('GET_DEVICE_ID');
export const getDeviceInfo = action('GET_DEVICE_INFO');
export const getAppVersion = action('GET_APP_VERSION');
export const getBuildNumber = action('GET_BUILD_NUMBER');
export const getDeviceType = action('GET_DEVICE_TYPE');
export const getSystemUptime = action('GET_SYSTEM_UPTIME');
export const enableWakelock = action('ENABLE_WAKELOCK');
export const disableWakelock = action('DISABLE_WAKELOCK');
export const setFullscreen = action('SET_FULLSCREEN');
export const setPreferredOrientations = action('SET_PREFERRED_ORIENTATIONS');
export const setSystemUiMode = action('SET_SYSTEM_UI_MODE');
export const setSystemUiOverlayStyle = action('SET_SYSTEM_UI_OVERLAY_STYLE');
export const getSafeAreaInsets = action('GET_SAFE_AREA_INSETS');
export const hapticFeedback = action('HAPTIC_FEEDBACK');
export const launchUrl = action('LAUNCH_URL');
export const requestInAppReview = action('REQUEST_IN_APP_REVIEW');
export const openWebView = action('OPEN_WEBVIEW');
export const initStream = action('INIT_STREAM');
export const disposeStream = action('DISPOSE_STREAM');
export const fetchDecryptedSegment = action('FETCH_DECRYPTED_SEGMENT');
export const decryptSegment = action('DECRYPT_SEGMENT');
export const initFirebaseApp = action('INIT_FIREBASE_APP');
export const requestNotificationPermission = action('REQUEST_NOTIFICATION_PERMISSION');
export const startFcmListeners = action('START_FCM_LISTENERS');
export const subscribeToTopic = action('SUBSCRIBE_TO_TOPIC');
export const unsubscribeFromTopic = action('UNSUBSCRIBE_FROM_TOPIC');
export const getFcmToken = action('GET_FCM_TOKEN');
export const getInitialFcmMessage = action('GET_INITIAL_FCM_MESSAGE');
export const initLocalNotifications = action('INIT_LOCAL_NOTIFICATIONS');
export const showLocalNotification = action('SHOW_LOCAL_NOTIFICATION');

// Handlers by event name; '*' receives every event.
const handlers = new Map();
let listening = false;

function deliver(event) {
  if (!event || typeof event !== 'object' || typeof event.action !== 'string') return;
  for (const name of [event.action, '*']) {
    for (const handler of [...(handlers.get(name) ?? [])]) {
      try {
        handler(event);
      } catch (e) {
        // One failing handler does not keep the event from the others.
        setTimeout(() => {
          throw e;
        });
      }
    }
  }
}

function listen() {
  if (listening) return;
  listening = true;
  // The shell calls SdkReceiveMessage when the page defines it; one the page set earlier still
  // gets every event.
  const earlier = window.SdkReceiveMessage;
  window.SdkReceiveMessage = (event) => {
    if (typeof earlier === 'function') earlier(event);
    deliver(event);
  };
  // Otherwise the shell posts the event to the page's own window. A frame (of any origin) can
  // post to this window too: its messages have another source and are ignored.
  window.addEventListener('message', (e) => {
    if (e.source !== window || e.origin !== window.location.origin) return;
    deliver(e.data);
  });
}

export function on(event, handler) {
  if (typeof handler !== 'function') throw new TypeError('on(event, handler): handler must be a function');
  listen();
  const set = handlers.get(event) ?? new Set();
  handlers.set(event, set);
  set.add(handler);
  return () => set.delete(handler);
}

// The page API of KV Shell: what an SDK page may send to the shell and what it gets back.
// Usable from TypeScript and from plain JavaScript with JSDoc (`// @ts-check`). docs/page-api.md
// is generated from this file by scripts/page-api-doc.mjs.

/** Any JSON value. */
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

/** The reply of a successful action that reports its outcome, with the action's own members. */
export type Success<T = {}> = { success: true } & T;

/** The reply of an action that reports its failure: `error` says what went wrong. */
export interface Failure {
  success: false;
  error: string;
}

/** The `{success, error}` reply form: `Success<T>` or `Failure`. */
export type Result<T = {}> = Success<T> | Failure;

/** The storage namespaces. The global one is `__global` (two underscores). */
export type Namespace = '__global' | 'projects' | 'static-sdk-assets' | 'downloaded-files';

/**
 * Where a record is stored: either `path` (`<namespace>/<key>`, for projects
 * `projects/<projectId>/<key>`) or `namespace` with `key` (and `projectId` for `projects`).
 * An address that names nothing makes the storage actions do nothing.
 */
export interface StorageAddress {
  namespace?: Namespace;
  projectId?: string;
  key?: string;
  path?: string;
}

/** A stored record as `READ` gives it: the saved payload in `data`, with its times. */
export interface StoredRecord<T = Json> {
  createdAt: string;
  updatedAt: string;
  etag?: string;
  data: T;
}

/** The device description of `GET_DEVICE_INFO`, members in this order. */
export interface DeviceInfo {
  computerName: string;
  numberOfCores: number;
  systemMemoryInMegabytes: number;
  userName: string;
  name: string | null;
  version: string | null;
  id: string | null;
  idLike: string[] | null;
  versionCodename: string | null;
  versionId: string | null;
  prettyName: string | null;
  buildId: string | null;
  variant: string | null;
  variantId: string | null;
  kernelRelease: string;
  deviceId: string;
  platform: 'linux';
}

/** One entry of a `LIST_DIR` listing. `size` is null for folders and unreadable files. */
export interface DirEntry {
  name: string;
  path: string;
  isFile: boolean;
  isDir: boolean;
  size: number | null;
}

/** A push message as the page receives it (events and `GET_INITIAL_FCM_MESSAGE`). */
export interface PushMessage {
  messageId: string | null;
  from: string | null;
  category: string | null;
  collapseKey: string | null;
  data: Record<string, string>;
  notification: {
    title: string | null;
    body: string | null;
    android: { channelId: string | null; imageUrl: string | null } | null;
  } | null;
  /** Milliseconds since the Unix epoch. */
  sentTime: number | null;
  ttl: number | null;
}

/** A local notification channel; `importance` 0 to 5 or its name, `high` when absent or unknown. */
export interface NotificationChannel {
  id: string;
  name: string;
  description?: string;
  importance?: number | 'none' | 'min' | 'low' | 'default' | 'high' | 'max';
}

/**
 * Every action of `window.kvshell.callHandler('AppBridge', message)`. The message is
 * `{ action: NAME, ...fields }`; the promise resolves with `reply`.
 *
 * Every call rejects (the promise fails with an `Error`) when the calling frame's origin is not
 * the shell's own (a foreign iframe), when the message is a text that is not JSON or holds JSON
 * that is not an object, and when a top-level text field (`namespace`, `projectId`, `key`,
 * `path`, `etag`, `url`, `method`, ...) holds another JSON type. `@rejects` names the further
 * cases of an action; all others report their failure in the reply.
 */
export interface Actions {
  /**
   * Tells the shell that the page is ready: the loading screen goes away. A page must send it
   * within 15 seconds of finishing loading, or the shell shows its error screen.
   * @example
   * await kv.ready();
   */
  READY: { fields: {}; reply: null };

  /**
   * Loads another SDK (by `sdkId`) or a route of one: `/results` loads `results.html`. Without
   * `sdkId`, or with an unknown one, the first SDK of the configuration. A text payload is taken
   * as the route.
   * @example
   * await kv.navigate({ payload: { sdkId: 'board', route: '/' } });
   */
  NAVIGATE: { fields: { payload: { sdkId?: string; route?: string } | string | null }; reply: null };

  /**
   * Returns to the first SDK of the configuration.
   * @example
   * await kv.close({ reason: 'done' });
   */
  CLOSE: { fields: { reason?: string; payload?: { reason?: string } }; reply: null };

  /**
   * Writes an error of the page into the shell's log ("SDK ERROR: ...").
   * @example
   * await kv.error({ error: 'Could not parse the catalogue' });
   */
  ERROR: { fields: { error?: string; payload?: { error?: string } }; reply: null };

  /**
   * Stores `payload` (any JSON value) encrypted at a storage address. Saving `__global/download_root`
   * with `{activePath}` sets the folder downloads go to. Failures are logged, not reported.
   * @example
   * await kv.save({ namespace: 'projects', projectId: 'demo', key: 'notes/first', payload: { text: 'hi' } });
   */
  SAVE: { fields: StorageAddress & { payload?: Json; etag?: string }; reply: null };

  /**
   * Reads the record at a storage address: the stored envelope, or null when there is none.
   * @example
   * const note = await kv.read({ path: 'projects/demo/notes/first' });
   * if (note) console.log(note.data);
   */
  READ: { fields: StorageAddress; reply: StoredRecord | null };

  /**
   * Deletes the record at a storage address.
   * @example
   * await kv.remove({ namespace: 'projects', projectId: 'demo', key: 'notes/first' });
   */
  DELETE: { fields: StorageAddress; reply: null };

  /**
   * Reads several storage addresses at once; one record or null per item, in order. An item that
   * is not an object or names nothing gives null.
   * @example
   * const [a, b] = await kv.batchRead({ reads: [{ path: 'projects/demo/a' }, { path: 'projects/demo/b' }] });
   */
  BATCH_READ: { fields: { reads?: StorageAddress[] }; reply: Array<StoredRecord | null> };

  /**
   * The names of the records directly in the folder a storage address names (for projects, the
   * key is below the project: `key: 'notes'` lists `projects/<projectId>/notes`).
   * @example
   * const names = await kv.list({ namespace: 'projects', projectId: 'demo', key: 'notes' });
   */
  LIST: { fields: StorageAddress; reply: string[] };

  /**
   * Deletes every stored record and downloaded file of one project; the payload is the project id.
   * @example
   * await kv.clearProject({ payload: 'demo' });
   */
  CLEAR_PROJECT: { fields: { payload: string }; reply: Result };

  /**
   * The base address of the shell's local file server, or null before it has started.
   * @example
   * const base = await kv.getLocalServerUrl(); // "https://localhost:<port>"
   */
  GET_LOCAL_SERVER_URL: { fields: {}; reply: string | null };

  /**
   * The project id this build is fixed to, or null.
   * @example
   * const projectId = await kv.getFixedProjectId();
   */
  GET_FIXED_PROJECT_ID: { fields: {}; reply: string | null };

  /**
   * An HTTP request made by the shell, outside the web view's cross-origin rules. Every status is
   * a normal reply; `payload` is the body as text, or Base64 with `payload: {responseType: 'bytes'}`.
   * An object `body` without a content type is sent as JSON. This reply has no `success` member.
   * @example
   * const res = await kv.shellHttpRequest({ url: 'https://example.com/api', method: 'POST', body: { q: 1 } });
   * if (res.status === 200) console.log(res.payload);
   */
  SHELL_HTTP_REQUEST: {
    fields: {
      url: string;
      method?: string;
      headers?: Record<string, string>;
      body?: Json;
      payload?: { responseType?: 'text' | 'bytes' };
    };
    reply: { status: number; payload: string; headers: Record<string, string> } | { status: 0; error: string };
  };

  /**
   * Downloads `url` into the downloaded-files area at `path` (`<projectId>/<file>`); `localUrl`
   * serves it from the local file server.
   * @rejects when `payload` is not an object or a member is not a text.
   * @example
   * const r = await kv.downloadFile({ payload: { url: 'https://example.com/a.pdf', path: 'demo/a.pdf' } });
   * if (r.success) open(r.localUrl ?? '');
   */
  DOWNLOAD_FILE: {
    fields: { payload: { url: string; path: string } };
    reply: Result<{ localUrl: string | null; path: string; downloadRoot?: string }>;
  };

  /**
   * Deletes a file of the downloaded-files area; `success` false (without `error`) when there was none.
   * @rejects when `payload` is not an object or `path` is not a text.
   * @example
   * await kv.deleteFile({ payload: { path: 'demo/a.pdf' } });
   */
  DELETE_FILE: { fields: { payload: { path: string } }; reply: { success: boolean } | Failure };

  /**
   * Writes Base64 data into the downloaded-files area at `path`.
   * @rejects when `payload` is not an object or a member is not a text.
   * @example
   * await kv.saveBase64File({ payload: { base64: btoa('hello'), path: 'demo/hello.txt' } });
   */
  SAVE_BASE64_FILE: {
    fields: { payload: { base64: string; path: string } };
    reply: Result<{ localUrl: string | null; path: string; downloadRoot?: string }>;
  };

  /**
   * Asks the user where to save a file (a save dialog) and writes it there, from `url` (wins) or
   * `base64`. `error` is "Cancelled" when the user cancelled.
   * @rejects when `payload` is not an object or a member is not a text.
   * @example
   * const r = await kv.saveFileToDownloads({ payload: { filename: 'report.pdf', url: 'https://example.com/r.pdf' } });
   */
  SAVE_FILE_TO_DOWNLOADS: {
    fields: { payload: { filename: string; url?: string; base64?: string; mimeType?: string } };
    reply: Result<{ path: string }>;
  };

  /**
   * Streams `url` to the absolute path `destPath`. With `progressAction` the page receives
   * `DownloadProgressEvent`s named by it, at most ten a second (the last one always), each with
   * the members of `progressMeta`. A failed download leaves nothing at `destPath`.
   * @example
   * kv.on('pack-progress', (e) => console.log(e.progress, e.id));
   * const r = await kv.downloadToPath({
   *   payload: { url: 'https://example.com/pack.zip', destPath: '/tmp/pack.zip', progressAction: 'pack-progress', progressMeta: { id: 7 } },
   * });
   */
  DOWNLOAD_TO_PATH: {
    fields: {
      payload: {
        url: string;
        destPath: string;
        progressAction?: string;
        progressMeta?: Record<string, Json>;
        headers?: Record<string, string>;
      };
    };
    reply: Result<{ filePath: string; size: number }>;
  };

  /**
   * Unpacks a zip file into `destDir` (default: `extracted` beside the zip), wiping it first
   * unless `wipeDest` is false. Entries that would land outside it (`../`, absolute names, links)
   * are skipped.
   * @example
   * const r = await kv.extractZip({ payload: { zipPath: '/tmp/pack.zip', destDir: '/tmp/pack' } });
   * if (r.success) console.log(r.fileCount);
   */
  EXTRACT_ZIP: {
    fields: { payload: { zipPath: string; destDir?: string; wipeDest?: boolean } };
    reply: Result<{ extractDir: string; fileCount: number }>;
  };

  /**
   * Lists a folder, links followed; all levels with `recursive`.
   * @example
   * const r = await kv.listDir({ payload: { path: '/tmp/pack', recursive: true } });
   * if (r.success) for (const e of r.entries) console.log(e.path, e.size);
   */
  LIST_DIR: { fields: { payload: { path: string; recursive?: boolean } }; reply: Result<{ entries: DirEntry[] }> };

  /**
   * Deletes a file or folder, only inside the application-support folder (also through links).
   * @example
   * const r = await kv.deletePath({ payload: { path: appSupport + '/cache' } });
   */
  DELETE_PATH: { fields: { payload: { path: string } }; reply: Result<{ deleted: boolean }> };

  /**
   * Whether a file (not a folder) exists at the path given as payload.
   * @rejects when the payload is not a text.
   * @example
   * const present = await kv.fileExists({ payload: '/etc/os-release' });
   */
  FILE_EXISTS: { fields: { payload: string }; reply: boolean };

  /**
   * Whether a folder exists at the path given as payload.
   * @rejects when the payload is not a text.
   * @example
   * const present = await kv.dirExists({ payload: '/tmp' });
   */
  DIR_EXISTS: { fields: { payload: string }; reply: boolean };

  /**
   * A UTF-8 text file's content, or null when it cannot be read.
   * @rejects when the payload is not a text.
   * @example
   * const text = await kv.readSystemFile({ payload: '/etc/os-release' });
   */
  READ_SYSTEM_FILE: { fields: { payload: string }; reply: string | null };

  /**
   * The application-support folder (the shell's data folder).
   * @example
   * const r = await kv.getAppSupportDir();
   * const appSupport = r.success ? r.path : '';
   */
  GET_APP_SUPPORT_DIR: { fields: {}; reply: Result<{ path: string }> };

  /**
   * Starts a program directly (never through a shell) without waiting; it outlives the shell.
   * @example
   * const r = await kv.spawnDetachedProcess({ payload: { exePath: '/usr/bin/xdg-open', args: ['/tmp'] } });
   */
  SPAWN_DETACHED_PROCESS: { fields: { payload: { exePath: string; args?: string[] } }; reply: Result<{ pid: number }> };

  /**
   * Runs a program directly (never through a shell) and waits for it; a non-zero exit code is
   * still a success.
   * @example
   * const r = await kv.runCommand({ payload: { command: '/usr/bin/uname', args: ['-r'] } });
   * if (r.success) console.log(r.exitCode, r.stdout);
   */
  RUN_COMMAND: {
    fields: { payload: { command: string; args?: string[] } };
    reply: Result<{ exitCode: number; stdout: string; stderr: string }>;
  };

  /**
   * Ends the application with exit `code` after `delayMs` (at most 60 s), replying first.
   * @rejects when `payload` is not an object or a member has the wrong type.
   * @example
   * await kv.exitApp({ payload: { delayMs: 500, code: 0, reason: 'update installed' } });
   */
  EXIT_APP: {
    fields: { payload?: { delayMs?: number; code?: number; reason?: string } };
    reply: Success<{ delayMs: number; code: number }>;
  };

  /**
   * A stable identifier of the machine, in lower case, read on each call:
   * `/sys/class/dmi/id/product_uuid` when readable (as root) and not all `0` or all `F`, else the
   * `deviceId` of `GET_DEVICE_INFO` (derived from the machine id for this application: it does not
   * match the machine across applications).
   * @rejects when the machine has no identifier ("Failed to retrieve device ID on linux").
   * @example
   * const id = await kv.getDeviceId();
   */
  GET_DEVICE_ID: { fields: {}; reply: string };

  /**
   * A description of the machine, read once per run: host name, online CPUs, memory, user name,
   * the `/etc/os-release` fields (null when absent), kernel release and `deviceId`.
   * @rejects when the description cannot be read.
   * @example
   * const info = await kv.getDeviceInfo();
   * console.log(info.prettyName, info.numberOfCores);
   */
  GET_DEVICE_INFO: { fields: {}; reply: DeviceInfo };

  /**
   * The build's version text.
   * @example
   * const version = await kv.getAppVersion();
   */
  GET_APP_VERSION: { fields: {}; reply: string };

  /**
   * The build's build number text.
   * @example
   * const build = await kv.getBuildNumber();
   */
  GET_BUILD_NUMBER: { fields: {}; reply: string };

  /**
   * The device class: always "desktop" here.
   * @example
   * const type = await kv.getDeviceType();
   */
  GET_DEVICE_TYPE: { fields: {}; reply: 'desktop' };

  /**
   * Milliseconds since the system started (`CLOCK_BOOTTIME`: suspended time included).
   * @example
   * const uptime = await kv.getSystemUptime();
   */
  GET_SYSTEM_UPTIME: { fields: {}; reply: number };

  /**
   * Holds one idle inhibition of the application (the session manager or the desktop portal);
   * `success` false when nothing took it, and without an inhibitor service the display may still
   * sleep.
   * @example
   * await kv.enableWakelock();
   */
  ENABLE_WAKELOCK: { fields: {}; reply: { success: boolean } | Failure };

  /**
   * Releases the idle inhibition: the display may sleep again.
   * @example
   * await kv.disableWakelock();
   */
  DISABLE_WAKELOCK: { fields: {}; reply: { success: boolean } | Failure };

  /**
   * Switches the window into (`enabled`, default false) or out of full screen and waits up to 2 s
   * for the window manager; `success` tells whether the window's state changed as asked.
   * @example
   * await kv.setFullscreen({ payload: { enabled: true } });
   */
  SET_FULLSCREEN: { fields: { payload?: { enabled?: boolean } }; reply: { success: boolean } | Failure };

  /**
   * No effect on a desktop.
   * @example
   * await kv.setPreferredOrientations({ payload: { orientations: ['landscapeLeft'] } });
   */
  SET_PREFERRED_ORIENTATIONS: {
    fields: { payload?: { orientations?: Array<'portraitUp' | 'portraitDown' | 'landscapeLeft' | 'landscapeRight'> } };
    reply: Result;
  };

  /**
   * No effect on a desktop; `manual` mode without a `top` or `bottom` overlay is an error.
   * @example
   * await kv.setSystemUiMode({ payload: { mode: 'immersiveSticky' } });
   */
  SET_SYSTEM_UI_MODE: {
    fields: {
      payload?: {
        mode?: 'edgeToEdge' | 'immersive' | 'immersiveSticky' | 'leanBack' | 'manual';
        overlays?: Array<'top' | 'bottom'>;
      };
    };
    reply: Result;
  };

  /**
   * `navColor` (`#RRGGBB` or `#AARRGGBB`) becomes the background behind the page; the system bar
   * style has no effect.
   * @rejects when `payload` is not an object or `navColor` is not a text.
   * @example
   * await kv.setSystemUiOverlayStyle({ payload: { brightness: 'dark', navColor: '#1a1c1e' } });
   */
  SET_SYSTEM_UI_OVERLAY_STYLE: { fields: { payload?: { brightness?: 'light' | 'dark'; navColor?: string } }; reply: Result };

  /**
   * A desktop window has no safe-area insets: four zeros.
   * @example
   * const { top, bottom } = await kv.getSafeAreaInsets();
   */
  GET_SAFE_AREA_INSETS: { fields: {}; reply: { top: number; bottom: number; left: number; right: number } };

  /**
   * No effect on a desktop.
   * @example
   * await kv.hapticFeedback({ payload: { type: 'light' } });
   */
  HAPTIC_FEEDBACK: {
    fields: { payload?: { type?: 'light' | 'medium' | 'heavy' | 'selection' | 'vibrate' } };
    reply: Result;
  };

  /**
   * Opens an address with the desktop's default handler of its scheme (the desktop portal where
   * one runs), in every mode; `inAppWebView` and `inAppBrowserView` accept only http(s).
   * `success` tells whether a handler took it.
   * @example
   * await kv.launchUrl({ payload: { url: 'https://example.com/help' } });
   */
  LAUNCH_URL: {
    fields: {
      payload: {
        url: string;
        mode?: 'externalApplication' | 'platformDefault' | 'inAppWebView' | 'inAppBrowserView';
      };
    };
    reply: { success: boolean } | Failure;
  };

  /**
   * There is no store review prompt on this desktop.
   * @example
   * const { available } = await kv.requestInAppReview();
   */
  REQUEST_IN_APP_REVIEW: { fields: {}; reply: { success: boolean; available: boolean; error?: string } };

  /**
   * Opens a payment gateway's `url` in a full-screen page of its own and answers once it has
   * closed: `outcome` is the outcome query (`kv_pay_status=...`) or null when the user left.
   * `initScript` runs at document start in its top frames. Pages there may call
   * `AppSDKWebBridge` and `__kvWinRelay` (see `KvShellBridge`).
   * @rejects when `payload` is not an object or a member is not a text.
   * @example
   * const r = await kv.openWebView({ payload: { url: 'https://pay.example.com/checkout/42', title: 'Payment' } });
   * if (r.success && r.outcome) console.log(new URLSearchParams(r.outcome).get('kv_pay_status'));
   */
  OPEN_WEBVIEW: {
    fields: { payload: { url: string; title?: string; initScript?: string } };
    reply: Result<{ outcome: string | null }>;
  };

  /**
   * Opens a session that decrypts an encrypted media stream (AES-CTR key and IV in hex).
   * @example
   * const s = await kv.initStream({ payload: { assetId: 'a1', keyHex, ivHex } });
   */
  INIT_STREAM: {
    fields: { payload: { assetId: string; keyHex: string; ivHex: string } };
    reply: Result<{ streamId: string; keyHex: string; ivHex: string }>;
  };

  /**
   * Closes a stream session.
   * @example
   * await kv.disposeStream({ payload: { streamId } });
   */
  DISPOSE_STREAM: { fields: { payload: { streamId: string } }; reply: Result };

  /**
   * Fetches one segment (from the CDN or the local file server) and decrypts it; `data` is Base64.
   * @example
   * const seg = await kv.fetchDecryptedSegment({ payload: { streamId, url: segmentUrl } });
   */
  FETCH_DECRYPTED_SEGMENT: { fields: { payload: { streamId: string; url: string } }; reply: Result<{ data: string }> };

  /**
   * Decrypts one segment given as Base64; `data` is Base64.
   * @example
   * const seg = await kv.decryptSegment({ payload: { streamId, encryptedData, segmentIndex: 0 } });
   */
  DECRYPT_SEGMENT: {
    fields: { payload: { streamId: string; encryptedData: string; segmentIndex?: number } };
    reply: Result<{ data: string }>;
  };

  /**
   * Configures push messaging with the page's options: `appId` and `apiKey` are the broker login.
   * A second call reuses the first app.
   * @example
   * await kv.initFirebaseApp({ payload: { apiKey: key, appId: 'shop-app', messagingSenderId: '1', projectId: 'shop' } });
   */
  INIT_FIREBASE_APP: {
    fields: {
      payload: {
        apiKey: string;
        appId: string;
        messagingSenderId: string;
        projectId: string;
        databaseURL?: string;
        storageBucket?: string;
        measurementId?: string;
        trackingId?: string;
        deepLinkURLScheme?: string;
        androidClientId?: string;
        iosClientId?: string;
        iosBundleId?: string;
        appGroupId?: string;
      };
    };
    reply: Result<{ name: string }>;
  };

  /**
   * Asks for permission to show notifications (a desktop needs none: "authorized").
   * @example
   * const r = await kv.requestNotificationPermission();
   */
  REQUEST_NOTIFICATION_PERMISSION: {
    fields: { payload?: { alert?: boolean; badge?: boolean; sound?: boolean } };
    reply: Result<{ authorizationStatus: string }>;
  };

  /**
   * Starts forwarding push messages to this page as `FCM_FOREGROUND_MESSAGE` and
   * `FCM_MESSAGE_OPENED_APP` events; once per page.
   * @example
   * kv.on('FCM_FOREGROUND_MESSAGE', (e) => console.log(e.payload.notification?.title));
   * await kv.startFcmListeners();
   */
  START_FCM_LISTENERS: { fields: {}; reply: Result<{ alreadyStarted?: true }> };

  /**
   * Subscribes to a push topic (letters, digits and `-_.~%`); the reply names the trimmed topic.
   * @example
   * await kv.subscribeToTopic({ payload: { topic: 'news' } });
   */
  SUBSCRIBE_TO_TOPIC: { fields: { payload: { topic: string } }; reply: Result<{ topic: string }> };

  /**
   * Unsubscribes from a push topic.
   * @example
   * await kv.unsubscribeFromTopic({ payload: { topic: 'news' } });
   */
  UNSUBSCRIBE_FROM_TOPIC: { fields: { payload: { topic: string } }; reply: Result<{ topic: string }> };

  /**
   * This installation's push token.
   * @example
   * const r = await kv.getFcmToken();
   * if (r.success) console.log(r.token);
   */
  GET_FCM_TOKEN: { fields: {}; reply: Result<{ token: string | null }> };

  /**
   * The push message whose notification started the application, once; otherwise null.
   * @example
   * const r = await kv.getInitialFcmMessage();
   * if (r.success && r.message) console.log(r.message.data);
   */
  GET_INITIAL_FCM_MESSAGE: { fields: {}; reply: Result<{ message: PushMessage | null }> };

  /**
   * Initialises local notifications: taps reach this page as `LOCAL_NOTIFICATION_TAPPED` events.
   * @example
   * await kv.initLocalNotifications({ payload: { defaultIcon: 'dialog-information', channel: { id: 'main', name: 'Main' } } });
   */
  INIT_LOCAL_NOTIFICATIONS: {
    fields: { payload: { defaultIcon: string; channel?: NotificationChannel } };
    reply: Result;
  };

  /**
   * Shows a desktop notification; `iconResName` is a themed icon name or a file inside the
   * unpacked SDKs (`<folder>/icon.png`); `payload` comes back in the tap event.
   * @example
   * await kv.showLocalNotification({ payload: { id: 1, iconResName: 'dialog-information', title: 'Saved', payload: 'note:1' } });
   */
  SHOW_LOCAL_NOTIFICATION: {
    fields: {
      payload: {
        id: number;
        iconResName: string;
        title?: string;
        body?: string;
        channelId?: string;
        channelName?: string;
        channelDescription?: string;
        payload?: string;
      };
    };
    reply: Result;
  };
}

export type ActionName = keyof Actions;
/** The fields of an action's message besides `action`. */
export type Fields<A extends ActionName> = Actions[A]['fields'];
/** The value an action's call resolves with. */
export type Reply<A extends ActionName> = Actions[A]['reply'];
/** The message of one action as `callHandler('AppBridge', ...)` takes it. */
export type Message<A extends ActionName> = { action: A } & Fields<A>;
/** The module function of one action: `fields` may be left out when none is required. */
export type Call<A extends ActionName> = {} extends Fields<A>
  ? (fields?: Fields<A>) => Promise<Reply<A>>
  : (fields: Fields<A>) => Promise<Reply<A>>;

/** A push message that arrived while the page runs. */
export interface FcmForegroundMessageEvent {
  action: 'FCM_FOREGROUND_MESSAGE';
  payload: PushMessage;
}

/** The user opened a push message's notification. */
export interface FcmMessageOpenedAppEvent {
  action: 'FCM_MESSAGE_OPENED_APP';
  payload: PushMessage;
}

/** The user tapped a local notification (or one of its actions). */
export interface LocalNotificationTappedEvent {
  action: 'LOCAL_NOTIFICATION_TAPPED';
  payload: {
    id: number;
    actionId: string | null;
    input: string | null;
    /** The `payload` given to `SHOW_LOCAL_NOTIFICATION`. */
    payload: string | null;
    notificationResponseType: string;
  };
}

/**
 * Progress of a `DOWNLOAD_TO_PATH`, named by its `progressAction`, with the members of its
 * `progressMeta` (which may replace the four below). `total` is -1 when unknown.
 */
export type DownloadProgressEvent<Meta extends Record<string, Json> = Record<string, Json>> = {
  action: string;
  received: number;
  total: number;
  progress: number;
} & Meta;

/** The events with fixed names. */
export interface ShellEvents {
  FCM_FOREGROUND_MESSAGE: FcmForegroundMessageEvent;
  FCM_MESSAGE_OPENED_APP: FcmMessageOpenedAppEvent;
  LOCAL_NOTIFICATION_TAPPED: LocalNotificationTappedEvent;
}

/** Every event the shell delivers to a page. */
export type ShellEvent = ShellEvents[keyof ShellEvents] | DownloadProgressEvent;

/** What a frame's `window.kvshell` offers: a frozen, read-only object. */
export interface KvShellBridge {
  /** An SDK page's call of an action. */
  callHandler<A extends ActionName>(handler: 'AppBridge', message: Message<A>): Promise<Reply<A>>;
  /** The same with the message as JSON text. */
  callHandler(handler: 'AppBridge', message: string): Promise<unknown>;
  /** A payment gateway page leaves (the payment page closes without outcome). */
  callHandler(handler: 'AppSDKWebBridge', message: { functionName: 'goBack' }): Promise<null>;
  /**
   * A payment popup relays a message to its opener, which receives it through
   * `window.__kvDeliverMessage(data, origin)`.
   */
  callHandler(handler: '__kvWinRelay', message: { data?: Json; origin?: string | null }): Promise<null>;
}

declare global {
  interface Window {
    readonly kvshell: KvShellBridge;
    /** Defined by the page: receives every event. Without it events arrive as window messages. */
    SdkReceiveMessage?: (event: ShellEvent) => void;
    /** Defined by the page: the mouse's back button and Alt+Left. */
    __appNavBackPressed?: () => void;
    /** Defined by a payment page that opens popups: a message relayed by `__kvWinRelay`. */
    __kvDeliverMessage?: (data: Json, origin: string) => void;
  }
}

// ---- kvshell.js -------------------------------------------------------------------------------

/** A call the shell refused (the promise of `callHandler` failed). */
export declare class ShellCallError extends Error {
  readonly name: 'ShellCallError';
  /** The action of the refused call. */
  readonly action: string;
  constructor(action: string, cause: unknown);
}

/**
 * Calls `handler` for every event named `event`, from both delivery paths: `SdkReceiveMessage`
 * and window messages (only those the shell posted, never a frame's). Returns a function that
 * stops it. `'*'` receives every event.
 */
export declare function on<E extends keyof ShellEvents>(event: E, handler: (event: ShellEvents[E]) => void): () => void;
export declare function on(event: '*', handler: (event: ShellEvent) => void): () => void;
export declare function on<Meta extends Record<string, Json> = Record<string, Json>>(
  event: string,
  handler: (event: DownloadProgressEvent<Meta>) => void,
): () => void;

/** Sends any message; the action functions below are this with their action. */
export declare function call<A extends ActionName>(message: Message<A>): Promise<Reply<A>>;

export declare const ready: Call<'READY'>;
export declare const navigate: Call<'NAVIGATE'>;
export declare const close: Call<'CLOSE'>;
export declare const error: Call<'ERROR'>;
export declare const save: Call<'SAVE'>;
export declare const read: Call<'READ'>;
export declare const remove: Call<'DELETE'>;
export declare const batchRead: Call<'BATCH_READ'>;
export declare const list: Call<'LIST'>;
export declare const clearProject: Call<'CLEAR_PROJECT'>;
export declare const getLocalServerUrl: Call<'GET_LOCAL_SERVER_URL'>;
export declare const getFixedProjectId: Call<'GET_FIXED_PROJECT_ID'>;
export declare const shellHttpRequest: Call<'SHELL_HTTP_REQUEST'>;
export declare const downloadFile: Call<'DOWNLOAD_FILE'>;
export declare const deleteFile: Call<'DELETE_FILE'>;
export declare const saveBase64File: Call<'SAVE_BASE64_FILE'>;
export declare const saveFileToDownloads: Call<'SAVE_FILE_TO_DOWNLOADS'>;
export declare const downloadToPath: Call<'DOWNLOAD_TO_PATH'>;
export declare const extractZip: Call<'EXTRACT_ZIP'>;
export declare const listDir: Call<'LIST_DIR'>;
export declare const deletePath: Call<'DELETE_PATH'>;
export declare const fileExists: Call<'FILE_EXISTS'>;
export declare const dirExists: Call<'DIR_EXISTS'>;
export declare const readSystemFile: Call<'READ_SYSTEM_FILE'>;
export declare const getAppSupportDir: Call<'GET_APP_SUPPORT_DIR'>;
export declare const spawnDetachedProcess: Call<'SPAWN_DETACHED_PROCESS'>;
export declare const runCommand: Call<'RUN_COMMAND'>;
export declare const exitApp: Call<'EXIT_APP'>;
export declare const getDeviceId: Call<'GET_DEVICE_ID'>;
export declare const getDeviceInfo: Call<'GET_DEVICE_INFO'>;
export declare const getAppVersion: Call<'GET_APP_VERSION'>;
export declare const getBuildNumber: Call<'GET_BUILD_NUMBER'>;
export declare const getDeviceType: Call<'GET_DEVICE_TYPE'>;
export declare const getSystemUptime: Call<'GET_SYSTEM_UPTIME'>;
export declare const enableWakelock: Call<'ENABLE_WAKELOCK'>;
export declare const disableWakelock: Call<'DISABLE_WAKELOCK'>;
export declare const setFullscreen: Call<'SET_FULLSCREEN'>;
export declare const setPreferredOrientations: Call<'SET_PREFERRED_ORIENTATIONS'>;
export declare const setSystemUiMode: Call<'SET_SYSTEM_UI_MODE'>;
export declare const setSystemUiOverlayStyle: Call<'SET_SYSTEM_UI_OVERLAY_STYLE'>;
export declare const getSafeAreaInsets: Call<'GET_SAFE_AREA_INSETS'>;
export declare const hapticFeedback: Call<'HAPTIC_FEEDBACK'>;
export declare const launchUrl: Call<'LAUNCH_URL'>;
export declare const requestInAppReview: Call<'REQUEST_IN_APP_REVIEW'>;
export declare const openWebView: Call<'OPEN_WEBVIEW'>;
export declare const initStream: Call<'INIT_STREAM'>;
export declare const disposeStream: Call<'DISPOSE_STREAM'>;
export declare const fetchDecryptedSegment: Call<'FETCH_DECRYPTED_SEGMENT'>;
export declare const decryptSegment: Call<'DECRYPT_SEGMENT'>;
export declare const initFirebaseApp: Call<'INIT_FIREBASE_APP'>;
export declare const requestNotificationPermission: Call<'REQUEST_NOTIFICATION_PERMISSION'>;
export declare const startFcmListeners: Call<'START_FCM_LISTENERS'>;
export declare const subscribeToTopic: Call<'SUBSCRIBE_TO_TOPIC'>;
export declare const unsubscribeFromTopic: Call<'UNSUBSCRIBE_FROM_TOPIC'>;
export declare const getFcmToken: Call<'GET_FCM_TOKEN'>;
export declare const getInitialFcmMessage: Call<'GET_INITIAL_FCM_MESSAGE'>;
export declare const initLocalNotifications: Call<'INIT_LOCAL_NOTIFICATIONS'>;
export declare const showLocalNotification: Call<'SHOW_LOCAL_NOTIFICATION'>;

#pragma once

// What the shell and its TLS module for the web engine's processes agree on.
namespace kv::gtk {

// The module's TLS backend, as GIO_USE_TLS names it.
inline constexpr const char* kExtraCaTlsBackendName = "kv-extra-ca";
// The environment variable that names the extra CA file.
inline constexpr const char* kExtraCaFileVariable = "KV_EXTRA_CA_FILE";

}  // namespace kv::gtk

/*
 * Encrypts or decrypts one text from standard input with the cipher that CryptoService provides
 * once it is initialised.
 */
#include "storage/CryptoService.h"
#include "tool/CommandRegistry.h"
#include "tool/RunOnLoop.h"
#include "tool/ToolInput.h"

namespace kv::tool {
namespace {

int cryptoCommand(const Args& args) {
  // Checked before the cipher is set up or input is read, so a wrong call fails without waiting on
  // standard input.
  if (args.size() != 1 || (args[0] != "encrypt" && args[0] != "decrypt")) {
    throw UsageError("expected encrypt or decrypt");
  }
  auto& crypto = CryptoService::instance();
  runOnLoop(crypto.init());
  std::string input = readStandardInput();
  if (args[0] == "encrypt") {
    // The added line break is not ciphertext. The decrypt branch strips it, so piping encrypt into
    // decrypt returns "hi\n" as "hi\n".
    writeStandardOutput(crypto.cipher().encrypt(input) + "\n");
    return 0;
  }
  while (!input.empty() && (input.back() == '\n' || input.back() == '\r')) input.pop_back();
  writeStandardOutput(crypto.cipher().decryptText(input));
  return 0;
}

const CommandRegistration registration{
    "crypto",
    {"encrypt or decrypt one text with the local-data cipher",
     "kvctl [GLOBAL] crypto encrypt|decrypt\n"
     "\n"
     "encrypt  reads standard input as it is (a trailing line break included) and prints its\n"
     "         ciphertext: Base64 of AES-256-CBC under the key derived from the cipher seed\n"
     "decrypt  reads one ciphertext from standard input (a trailing line break is ignored) and\n"
     "         prints the plain text\n",
     cryptoCommand}};

}  // namespace
}  // namespace kv::tool

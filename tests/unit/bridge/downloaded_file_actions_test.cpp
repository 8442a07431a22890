/*
 * Runs the actions that save, download and delete files for a page, and checks the replies against
 * what is on disk. Paths from the page are relative to the downloaded-files folder, except for
 * SAVE_FILE_TO_DOWNLOADS, which writes where the save dialog says. The fixture's dialog gives a
 * prepared answer and records what it was asked.
 */
#include <filesystem>
#include <fstream>

#include "BridgeFixture.h"
#include "sdk/FileServer.h"
#include "storage/AtomicFile.h"
#include "storage/Base64.h"
#include "storage/LocalStorageService.h"
#include "support/CoreLoop.h"
#include "support/TempDir.h"

namespace kv::bridge::test {
namespace {

namespace fs = std::filesystem;

// The file server's port is shared by the whole process, so TearDown clears it; otherwise a later
// test that expects a null localUrl would get an address.
class DownloadedFileActionsTest : public BridgeFixture {
 protected:
  void TearDown() override {
    sdk::FileServer::instance().port().set(std::nullopt);
    BridgeFixture::TearDown();
  }
  fs::path downloads() const { return LocalStorageService::instance().downloadedFilesRoot(); }

  kv::test::TempDir temp;
};

TEST_F(DownloadedFileActionsTest, SaveBase64FileStoresTheFileAndNamesItsAddress) {
  // The length is given because the text holds a zero byte, where a plain literal would end: 14
  // visible characters plus 2 binary bytes make 16.
  const std::string pdf("%PDF-1.4 bytes\x00\xff", 16);
  auto noServer = act("SAVE_BASE64_FILE", {{"base64", base64Encode(pdf)}, {"path", "p1/a.pdf"}});
  EXPECT_EQ(noServer, (Json{{"success", true}, {"localUrl", nullptr}, {"path", "p1/a.pdf"}}));
  EXPECT_EQ(readWholeFile(downloads() / "p1" / "a.pdf"), pdf);

  sdk::FileServer::instance().port().set(4431);
  auto served = act("SAVE_BASE64_FILE", {{"base64", base64Encode("x")}, {"path", "p1/sub/b.pdf"}});
  // The address keeps the first folder and the file name but not the folder between them.
  EXPECT_EQ(served["localUrl"], "https://localhost:4431/downloaded-files/p1/b.pdf");

  const fs::path root = temp.path() / "root";
  // This goes straight to storage and not through the SAVE action, so the root must be loaded
  // explicitly before it takes effect. The reply then has a fourth, last member with that root.
  kv::test::runCore(LocalStorageService::instance().save(StorageNamespace::global, "download_root",
                                                         Json{{"activePath", root.string()}}));
  kv::test::runCore(LocalStorageService::instance().loadDownloadRootConfig());
  auto rooted = act("SAVE_BASE64_FILE", {{"base64", base64Encode("y")}, {"path", "p2/c.pdf"}});
  EXPECT_EQ(rooted.back(), root.string()) << rooted.dump();
  EXPECT_EQ(rooted.size(), 4u);
}

// Missing members and undecodable data come back as failure replies, while members of the wrong
// type throw.
TEST_F(DownloadedFileActionsTest, MissingMembersBadDataAndWrongTypes) {
  EXPECT_EQ(act("SAVE_BASE64_FILE", {{"path", "p1/a.pdf"}}),
            (Json{{"success", false}, {"error", "Missing base64 or path"}}));
  EXPECT_EQ(act("DOWNLOAD_FILE", {{"url", "https://127.0.0.1/"}})["error"], "Missing url or path");
  EXPECT_EQ(act("DELETE_FILE", nullptr)["error"], "Missing path");
  EXPECT_EQ(act("SAVE_FILE_TO_DOWNLOADS", {{"filename", "a.pdf"}})["error"],
            "Missing filename, and either url or base64");
  EXPECT_EQ(act("SAVE_FILE_TO_DOWNLOADS", {{"base64", "eA=="}})["error"], "Missing filename, and either url or base64");

  auto bad = act("SAVE_BASE64_FILE", {{"base64", "not base64!"}, {"path", "p1/a.pdf"}});
  EXPECT_EQ(bad["success"], false);
  EXPECT_EQ(linesWith("Bridge [ERR] SAVE_BASE64_FILE").size(), 1u);
  // Storage keeps a page's path inside the downloaded-files folder.
  act("SAVE_BASE64_FILE", {{"base64", "eA=="}, {"path", "../../outside.pdf"}});
  // Two levels above the downloads folder is where the path would lead if it were joined as it
  // stands.
  EXPECT_FALSE(fs::exists(downloads().parent_path().parent_path() / "outside.pdf"));

  for (const char* action : {"DOWNLOAD_FILE", "SAVE_BASE64_FILE", "DELETE_FILE", "SAVE_FILE_TO_DOWNLOADS"}) {
    EXPECT_THROW(act(action, "text"), std::exception) << action;
    EXPECT_THROW(act(action, {{"path", 1}, {"filename", 1}}), std::exception) << action;
  }
}

TEST_F(DownloadedFileActionsTest, DeleteFileTellsWhetherAFileWentAway) {
  act("SAVE_BASE64_FILE", {{"base64", "eA=="}, {"path", "p1/a.pdf"}});
  EXPECT_EQ(act("DELETE_FILE", {{"path", "p1/a.pdf"}}), (Json{{"success", true}}));
  EXPECT_FALSE(fs::exists(downloads() / "p1" / "a.pdf"));
  // A file that is already gone gives success false with no error text.
  EXPECT_EQ(act("DELETE_FILE", {{"path", "p1/a.pdf"}}), (Json{{"success", false}}));
}

TEST_F(DownloadedFileActionsTest, SaveFileToDownloadsAsksWhereAndWritesThere) {
  const fs::path target = temp.path() / "chosen" / "report.pdf";
  fs::create_directories(target.parent_path());
  // Longer than the new content, so a write that did not shorten the file would leave a tail
  // behind.
  std::ofstream(target) << "older content that is longer";
  ports.saveDialog.answer = target;
  auto reply = act("SAVE_FILE_TO_DOWNLOADS",
                   {{"filename", "report'; rm -rf ~ #.pdf"}, {"base64", base64Encode("new")}, {"mimeType", "x/y"}});
  EXPECT_EQ(reply, (Json{{"success", true}, {"path", target.string()}}));
  EXPECT_EQ(readWholeFile(target), "new");
  // The proposed name reaches the dialog unchanged, quote and semicolon included, and the dialog
  // is asked once. The PDF filter fits the name's ending, not the unrelated mimeType.
  EXPECT_EQ(ports.saveDialog.proposed, std::vector<std::string>{"report'; rm -rf ~ #.pdf"});
  ASSERT_EQ(ports.saveDialog.filters.size(), 2u);
  EXPECT_EQ(ports.saveDialog.filters[0].name, "PDF files (*.pdf)");
  EXPECT_EQ(ports.saveDialog.filters[0].pattern, "*.pdf");
  EXPECT_EQ(ports.saveDialog.filters[1].name, "All files (*.*)");

  // An empty answer means the user closed the dialog.
  ports.saveDialog.answer.reset();
  EXPECT_EQ(act("SAVE_FILE_TO_DOWNLOADS", {{"filename", "a.pdf"}, {"base64", "eA=="}}),
            (Json{{"success", false}, {"error", "Cancelled"}}));
}

}  // namespace
}  // namespace kv::bridge::test

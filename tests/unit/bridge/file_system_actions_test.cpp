/*
 * Runs the actions that work on absolute file system paths: unpacking archives, listing, deleting,
 * probing and reading. Each test builds a small tree in a temporary folder, calls one action and
 * compares both the reply and the tree afterwards. Many cases are about links and dotted paths,
 * because unpacking must stay inside its destination and deleting inside the sandbox, which is the
 * storage root. Where a path must not be followed, the tests also check that the file outside is
 * unchanged.
 */
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "BridgeFixture.h"
#include "TestZip.h"
#include "storage/AtomicFile.h"
#include "storage/LocalStorageService.h"
#include "support/TempDir.h"

namespace kv::bridge::test {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders and replaces existing content. Binary mode keeps the bytes as
// given.
void writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Gives the names in the order the object holds them, so a test can check a reply's layout too.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

class FileSystemActionsTest : public BridgeFixture {
 protected:
  fs::path sandbox() const { return LocalStorageService::instance().rootPath(); }

  kv::test::TempDir temp;
};

TEST_F(FileSystemActionsTest, ExtractZipWritesFilesAndSkipsEntriesThatLeaveTheDestination) {
  // The archive gets a folder of its own because, without destDir, it is unpacked into a folder
  // named extracted beside it.
  const fs::path zip = temp.path() / "dl" / "pack.zip";
  fs::create_directories(zip.parent_path());
  writeZip(zip, {{"docs/", ""},
                 {"docs/a.txt", "alpha"},
                 {"empty.txt", ""},
                 {"../escaped.txt", "no"},
                 {"docs/../../escaped2.txt", "no"},
                 {"/tmp/absolute-kv-test.txt", "no"},
                 {"link", "/etc/passwd", true},
                 {"b/c/d.txt", "deep"}});
  writeFile(temp.path() / "dl" / "extracted" / "old.txt", "stale");

  auto reply = act("EXTRACT_ZIP", {{"zipPath", zip.string()}});
  EXPECT_EQ(keysOf(reply), (std::vector<std::string>{"success", "extractDir", "fileCount"}));
  EXPECT_EQ(reply["extractDir"], (temp.path() / "dl" / "extracted").string());
  // Of eight entries, three are counted: a.txt, empty.txt and d.txt. The folder entry docs/ is not
  // counted, and the two dotted paths, the absolute path and the link are skipped without failing
  // the call.
  EXPECT_EQ(reply["fileCount"], 3);
  const fs::path out = temp.path() / "dl" / "extracted";
  EXPECT_EQ(readWholeFile(out / "docs" / "a.txt"), "alpha");
  EXPECT_TRUE(fs::is_regular_file(out / "empty.txt"));
  EXPECT_EQ(readWholeFile(out / "b" / "c" / "d.txt"), "deep");
  EXPECT_FALSE(fs::exists(out / "old.txt")) << "the default destination is wiped first";
  // Asks about the link itself. A plain exists would follow it and report on its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "link")));
  EXPECT_FALSE(fs::exists(temp.path() / "dl" / "escaped.txt"));
  EXPECT_FALSE(fs::exists(temp.path() / "escaped2.txt"));
  EXPECT_FALSE(fs::exists("/tmp/absolute-kv-test.txt"));
}

TEST_F(FileSystemActionsTest, ExtractZipWithoutWipeKeepsFilesAndDoesNotFollowLinksOut) {
  const fs::path zip = temp.path() / "pack.zip";
  const fs::path dest = temp.path() / "dest";
  const fs::path outside = temp.path() / "outside";
  fs::create_directories(outside);
  writeFile(dest / "keep.txt", "kept");
  writeFile(outside / "victim.txt", "original");
  // Both links lead outside, but at different places: out is a folder on the way to an entry,
  // leaf.txt is the entry's own place.
  fs::create_directory_symlink(outside, dest / "out");
  fs::create_symlink(outside / "victim.txt", dest / "leaf.txt");
  writeZip(zip, {{"out/victim.txt", "overwritten"}, {"out/new.txt", "new"}, {"leaf.txt", "replaced"}});

  auto reply = act("EXTRACT_ZIP", {{"zipPath", zip.string()}, {"destDir", dest.string()}, {"wipeDest", false}});
  EXPECT_EQ(reply["success"], true) << reply.dump();
  // Only leaf.txt counts. The two entries below out are skipped because their folder leads
  // outside, while leaf.txt becomes a regular file and the link's old target keeps its text.
  EXPECT_EQ(reply["fileCount"], 1);
  EXPECT_EQ(readWholeFile(dest / "keep.txt"), "kept");
  EXPECT_EQ(readWholeFile(outside / "victim.txt"), "original");
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  EXPECT_FALSE(fs::is_symlink(dest / "leaf.txt")) << "a link at an entry's place is replaced, not followed";
  EXPECT_EQ(readWholeFile(dest / "leaf.txt"), "replaced");
}

TEST_F(FileSystemActionsTest, ExtractZipFailuresAreReplies) {
  const fs::path notZip = temp.path() / "broken.zip";
  writeFile(notZip, "this is not an archive");
  const std::string missing = (temp.path() / "none.zip").string();
  struct Case {
    Json payload;
    std::string error;  // exact text, or empty for any caught error
  };
  // Covers a missing and an empty path, an absent archive, a broken archive, a wipeDest that is
  // not a boolean, and a payload that is text. All of them must be replies, even the type errors.
  for (const auto& c : std::vector<Case>{{nullptr, "Missing \"zipPath\" in payload"},
                                         {{{"zipPath", ""}}, "Missing \"zipPath\" in payload"},
                                         {{{"zipPath", missing}}, "ZIP not found at " + missing},
                                         {{{"zipPath", notZip.string()}}, ""},
                                         {{{"zipPath", notZip.string()}, {"wipeDest", "yes"}}, ""},
                                         {"text payload", ""}}) {
    auto reply = act("EXTRACT_ZIP", c.payload);
    EXPECT_EQ(reply["success"], false) << c.payload.dump();
    if (c.error.empty()) {
      EXPECT_EQ(linesWith("Bridge [ERR] EXTRACT_ZIP").size(), 1u) << c.payload.dump();
    } else {
      EXPECT_EQ(reply["error"], c.error);
    }
    // Empties the log so that the count of one holds for each case by itself.
    sink.clear();
  }
}

TEST_F(FileSystemActionsTest, ListDirGivesEntriesFollowsLinksAndSurvivesLoops) {
  const fs::path root = temp.path() / "tree";
  writeFile(root / "a.txt", "12345");
  writeFile(root / "sub" / "b.txt", "xy");
  // Three links with different targets: broken points to nothing, loop points back to the root
  // above it, and alias points to a file. Without a stop at loop, a recursive listing would go
  // round again and again.
  fs::create_symlink(root / "missing", root / "broken");
  fs::create_directory_symlink(root, root / "sub" / "loop");
  fs::create_symlink(root / "a.txt", root / "alias");

  auto flat = act("LIST_DIR", {{"path", root.string()}});
  ASSERT_EQ(flat["success"], true) << flat.dump();
  std::map<std::string, Json> byName;
  for (const auto& e : flat["entries"]) byName[e["name"]] = e;
  EXPECT_EQ(byName.size(), 4u);
  EXPECT_EQ(keysOf(byName["a.txt"]), (std::vector<std::string>{"name", "path", "isFile", "isDir", "size"}));
  EXPECT_EQ(
      byName["a.txt"],
      (Json{{"name", "a.txt"}, {"path", (root / "a.txt").string()}, {"isFile", true}, {"isDir", false}, {"size", 5}}));
  EXPECT_EQ(byName["sub"]["isDir"], true);
  EXPECT_EQ(byName["sub"]["size"], nullptr);
  // The size is that of the link's target, the five bytes of a.txt. The broken link is still
  // listed but is neither file nor folder, and a folder's size is null.
  EXPECT_EQ(byName["alias"]["size"], 5);
  EXPECT_EQ(byName["broken"]["isFile"], false);
  EXPECT_EQ(byName["broken"]["isDir"], false);

  auto deep = act("LIST_DIR", {{"path", root.string()}, {"recursive", true}});
  ASSERT_EQ(deep["success"], true) << deep.dump();
  std::vector<std::string> paths;
  for (const auto& e : deep["entries"]) paths.push_back(e["path"]);
  // Six paths: loop is listed as an entry of sub, but nothing below it appears.
  EXPECT_THAT(paths, ::testing::UnorderedElementsAre(
                         (root / "a.txt").string(), (root / "sub").string(), (root / "sub" / "b.txt").string(),
                         (root / "sub" / "loop").string(), (root / "broken").string(), (root / "alias").string()));
  auto sub = std::find(paths.begin(), paths.end(), (root / "sub").string());
  auto inSub = std::find(paths.begin(), paths.end(), (root / "sub" / "b.txt").string());
  EXPECT_LT(sub, inSub) << "a folder's entries follow it";

  const std::string missing = (temp.path() / "nope").string();
  EXPECT_EQ(act("LIST_DIR", {{"path", missing}})["error"], "Directory not found: " + missing);
  EXPECT_EQ(act("LIST_DIR", {{"path", ""}})["error"], "Missing \"path\" in payload");
  // A number is not accepted in place of a boolean, and the error is a reply, not an exception.
  EXPECT_EQ(act("LIST_DIR", {{"path", root.string()}, {"recursive", 1}})["success"], false);
}

TEST_F(FileSystemActionsTest, DeletePathStaysInsideTheSandboxAfterNormalisationAndLinks) {
  const fs::path box = sandbox();
  const fs::path outside = temp.path() / "outside";
  writeFile(outside / "keep.txt", "keep");
  writeFile(box / "docs" / "x.txt", "x");
  fs::create_directory_symlink(outside, box / "escape");

  // The message shows the path after dots are resolved but before links are. Thus
  // docs/../../outside is named as outside next to the sandbox, while escape/keep.txt keeps its
  // name though it is refused for where the link leads.
  auto refusal = [&](const fs::path& target) {
    return "Refusing to delete outside app support dir. path=" + target.string() + ", sandbox=" + box.string();
  };
  const fs::path dotted = box / "docs" / ".." / ".." / "outside";
  EXPECT_EQ(act("DELETE_PATH", {{"path", dotted.string()}})["error"], refusal(box.parent_path() / "outside"));
  EXPECT_EQ(act("DELETE_PATH", {{"path", outside.string()}})["error"], refusal(outside));
  EXPECT_EQ(act("DELETE_PATH", {{"path", (box / "escape" / "keep.txt").string()}})["error"],
            refusal(box / "escape" / "keep.txt"));
  EXPECT_EQ(readWholeFile(outside / "keep.txt"), "keep");

  // Nothing to delete is still a success; the deleted member tells the difference.
  EXPECT_EQ(act("DELETE_PATH", {{"path", (box / "nothing").string()}}), (Json{{"success", true}, {"deleted", false}}));
  // The trailing slash would normally make the path mean the folder behind the link. Here the link
  // itself must go, and it may be deleted because it lies in the sandbox, even though its target
  // does not.
  EXPECT_EQ(act("DELETE_PATH", {{"path", (box / "escape").string() + "/"}})["deleted"], true);
  EXPECT_FALSE(fs::exists(fs::symlink_status(box / "escape")));
  EXPECT_EQ(readWholeFile(outside / "keep.txt"), "keep") << "deleting a link leaves what it points to";

  EXPECT_EQ(act("DELETE_PATH", {{"path", (box / "docs" / "." / "").string()}})["deleted"], true);
  EXPECT_FALSE(fs::exists(box / "docs"));
  // The sandbox folder itself counts as inside and can be deleted. This comes last among the
  // deletions because it removes the tree that the earlier ones need.
  EXPECT_EQ(act("DELETE_PATH", {{"path", box.string()}})["deleted"], true);
  EXPECT_FALSE(fs::exists(box));

  EXPECT_EQ(act("DELETE_PATH", nullptr)["error"], "Missing \"path\" in payload");
  EXPECT_EQ(act("DELETE_PATH", {{"path", 7}})["success"], false);
}

TEST_F(FileSystemActionsTest, ExistenceProbesTellFilesFromFolders) {
  writeFile(temp.path() / "f.txt", "f");
  const std::string file = (temp.path() / "f.txt").string();
  const std::string dir = temp.path().string();
  const std::string none = (temp.path() / "none").string();
  struct Case {
    Json payload;
    bool file, dir;
  };
  // The payload is the path as plain text, not an object. Empty text and null are answered with
  // false by both probes, whereas a number or an object throws.
  for (const auto& c : std::vector<Case>{{file, true, false},
                                         {dir, false, true},
                                         {none, false, false},
                                         {"", false, false},
                                         {nullptr, false, false}}) {
    EXPECT_EQ(act("FILE_EXISTS", c.payload), c.file) << c.payload.dump();
    EXPECT_EQ(act("DIR_EXISTS", c.payload), c.dir) << c.payload.dump();
  }
  EXPECT_THROW(act("FILE_EXISTS", 5), std::exception);
  EXPECT_THROW(act("DIR_EXISTS", Json::object()), std::exception);
}

TEST_F(FileSystemActionsTest, ReadSystemFileGivesTextOrNull) {
  writeFile(temp.path() / "ok.txt", "h\xc3\xa9llo");
  // The bytes ff and fe cannot occur in UTF-8, unlike c3 a9 above, which is one valid two-byte
  // character.
  writeFile(temp.path() / "bad.bin", "ab\xff\xfe");
  EXPECT_EQ(act("READ_SYSTEM_FILE", (temp.path() / "ok.txt").string()), "h\xc3\xa9llo");
  EXPECT_EQ(act("READ_SYSTEM_FILE", (temp.path() / "none").string()), nullptr);
  EXPECT_EQ(act("READ_SYSTEM_FILE", temp.path().string()), nullptr);
  EXPECT_EQ(act("READ_SYSTEM_FILE", ""), nullptr);
  // An absent file, a folder and an empty path give null without a log line. Only the file that
  // exists but is not valid text is logged, so this check must come before that read.
  EXPECT_TRUE(linesWith("FsProbe").empty());
  const std::string bad = (temp.path() / "bad.bin").string();
  EXPECT_EQ(act("READ_SYSTEM_FILE", bad), nullptr);
  EXPECT_EQ(linesWith("FsProbe [ERR] readFileAsString(" + bad + ")").size(), 1u);
  EXPECT_THROW(act("READ_SYSTEM_FILE", Json::array()), std::exception);
}

TEST_F(FileSystemActionsTest, GetAppSupportDirNamesTheSandbox) {
  // The path is the storage root, the same folder that DELETE_PATH accepts as its sandbox.
  EXPECT_EQ(act("GET_APP_SUPPORT_DIR", nullptr), (Json{{"success", true}, {"path", sandbox().string()}}));
}

}  // namespace
}  // namespace kv::bridge::test

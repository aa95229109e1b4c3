// The one atomic file write and the streamed SHA-256, on the real file system and
// with injected failures.
#include "app/platform/durable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <fcntl.h>

#include "app/platform/faulting_file_operations.h"
#include "tests/support/power_loss_file_operations.h"
#include "tests/support/temp_dir.h"
#include "tests/support/umask_guard.h"

namespace qirvo::platform {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using test::UmaskGuard;

struct DurableFileTest : ::testing::Test {
  test::TempDir dir{"durable"};
  fs::path target = dir / "store.dat";
  FaultingFileOperations files;
};

TEST_F(DurableFileTest, TheNewContentIsFlushedBeforeTheRenameAndTheDirectoryAfterIt) {
  UmaskGuard openUmask(0);
  writeFile(target, "old");
  bool checked = false;
  writeFileAtomically(target, "new content",
                      {.mode = 0600,
                       .beforeRename =
                           [&](const fs::path& temporary) {
                             checked = true;
                             EXPECT_EQ(temporary.parent_path(), dir.path());
                             EXPECT_EQ(modeOf(temporary), 0600u);
                             EXPECT_EQ(readFile(temporary), "new content");
                             EXPECT_EQ(readFile(target), "old");
                           }},
                      files);
  EXPECT_TRUE(checked);
  EXPECT_EQ(readFile(target), "new content");
  EXPECT_EQ(modeOf(target), 0600u);
  EXPECT_EQ(files.callSequence(), "open fchmod write fsync close rename open fsync close");
  const auto records = files.records();
  // Created new, exclusively, private from the first moment, never through a link.
  const int flags = records[0].flags;
  EXPECT_TRUE((flags & O_CREAT) && (flags & O_EXCL) && (flags & O_NOFOLLOW));
  EXPECT_EQ(records[0].mode, 0600u);
  EXPECT_EQ(records[3].path, records[0].path) << "the temporary file is flushed";
  EXPECT_EQ(records[7].path, dir.path()) << "then the directory holding the new name";
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"store.dat"});
}

TEST_F(DurableFileTest, AFailureAtAnyStepBeforeTheRenameLeavesTheOldFileAndNoTemporary) {
  struct Case {
    const char* name;
    FileCall call;
    int error;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"create", FileCall::open, EACCES, "Cannot create a temporary file for"},
      {"permissions", FileCall::fchmod, EPERM, "Cannot set the permissions of the temporary file for"},
      {"write", FileCall::write, EIO, "Cannot write"},
      {"disk full on write", FileCall::write, ENOSPC, "No space left on device"},
      {"flush", FileCall::fsync, EIO, "Cannot flush"},
      {"late write error at close", FileCall::close, EIO, "Cannot write"},
      {"rename", FileCall::rename, EXDEV, "Cannot replace"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(target, "old");
    FaultingFileOperations faulty;
    faulty.failAt(c.call, c.error);
    try {
      writeFileAtomically(target, "new", {}, faulty);
      ADD_FAILURE() << "no failure reported";
    } catch (const FileError& e) {
      EXPECT_EQ(e.errorNumber(), c.error);
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(target.string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"store.dat"});
  }
}

TEST_F(DurableFileTest, AFailedDirectoryFlushIsReportedThoughTheNewFileIsInPlace) {
  writeFile(target, "old");
  files.failAt(FileCall::fsync, EIO, 2);  // the first fsync is the file's, the second the directory's
  EXPECT_THROW(writeFileAtomically(target, "new", {}, files), FileError);
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"store.dat"});
}

TEST_F(DurableFileTest, ShortWritesAreContinuedAndAFullDiskFailsTheWrite) {
  const std::string content(10000, 'x');
  files.limitWriteSize(7);
  writeFileAtomically(target, content, {}, files);
  EXPECT_EQ(readFile(target), content);
  EXPECT_EQ(files.count(FileCall::write), 1429);  // ceil(10000 / 7)

  FaultingFileOperations full;
  full.setDiskSpace(4096);  // the first part fits, then ENOSPC
  try {
    writeFileAtomically(target, std::string(5000, 'y'), {}, full);
    ADD_FAILURE() << "no failure reported";
  } catch (const FileError& e) {
    EXPECT_EQ(e.errorNumber(), ENOSPC);
  }
  EXPECT_EQ(readFile(target), content);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"store.dat"});

  FaultingFileOperations exact;
  exact.setDiskSpace(5000);  // exactly enough
  writeFileAtomically(target, std::string(5000, 'y'), {}, exact);
  EXPECT_EQ(readFile(target).size(), 5000u);
}

TEST_F(DurableFileTest, AnOccupiedTemporaryNameIsNeverOpenedAgain) {
  // O_EXCL refuses a name that exists (a leftover, or a link planted there):
  // the write goes on under a fresh name.
  files.failAt(FileCall::open, EEXIST);
  writeFileAtomically(target, "new", {}, files);
  EXPECT_EQ(readFile(target), "new");
  const auto records = files.records();
  ASSERT_GE(records.size(), 2u);
  EXPECT_NE(records[0].path, records[1].path);
}

TEST_F(DurableFileTest, APreparedReplacementFlushesAsideAndOnlyItsCommitTouchesTheTarget) {
  UmaskGuard openUmask(0);
  writeFile(target, "old");
  auto replacement = prepareFileReplacement(target, "new content", 0640, files);
  EXPECT_EQ(files.callSequence(), "open fchmod write fsync close");
  const fs::path temporary = replacement.temporary();
  EXPECT_EQ(temporary.parent_path(), dir.path());
  EXPECT_EQ(readFile(temporary), "new content");
  EXPECT_EQ(modeOf(temporary), 0640u);
  EXPECT_EQ(readFile(target), "old");
  replacement.commit();
  EXPECT_EQ(files.callSequence(), "open fchmod write fsync close rename open fsync close");
  EXPECT_EQ(files.records()[6].path, dir.path()) << "the directory is flushed after the rename";
  EXPECT_EQ(readFile(target), "new content");
  EXPECT_EQ(modeOf(target), 0640u);
  EXPECT_TRUE(replacement.temporary().empty());
  EXPECT_THROW(replacement.commit(), std::logic_error);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"store.dat"});
}

TEST_F(DurableFileTest, APreparedReplacementThatFailsOrIsDroppedLeavesTheOldFileAndNoTemporary) {
  struct Case {
    const char* name;
    std::optional<FileCall> call;  // none: prepared, then dropped without a commit
    int error;
    bool inCommit;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"dropped", std::nullopt, 0, false, ""},
      {"create", FileCall::open, EACCES, false, "Cannot create a temporary file for"},
      {"flush", FileCall::fsync, EIO, false, "Cannot flush"},
      {"late write error at close", FileCall::close, EIO, false, "Cannot write"},
      {"rename", FileCall::rename, EXDEV, true, "Cannot replace"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(target, "old");
    FaultingFileOperations faulty;
    if (c.call) faulty.failAt(*c.call, c.error);
    try {
      auto replacement = prepareFileReplacement(target, "new", 0600, faulty);
      EXPECT_TRUE(c.inCommit || !c.call) << "preparing should have failed";
      if (c.call) replacement.commit();
      if (c.call) ADD_FAILURE() << "no failure reported";
    } catch (const FileError& e) {
      EXPECT_EQ(e.errorNumber(), c.error);
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"store.dat"});
  }
}

// The power goes after any file operation of a prepared replacement (the commit
// coming once other work is done): the next boot finds the old file until the
// commit has returned, the new one after, never a mix and never the temporary.
TEST_F(DurableFileTest, PowerLossAroundAPreparedReplacementLeavesTheOldOrTheNewFileWhole) {
  const std::string next(100000, 'n');
  int cuts = 0;
  for (int cut = 0;; ++cut) {
    SCOPED_TRACE("power lost after file operation " + std::to_string(cut));
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    writeFile(target, "old");
    test::PowerLossFileOperations files(dir.path());
    files.cutAfter(cut);
    bool committed = false;
    try {
      auto replacement = prepareFileReplacement(target, next, 0600, files);
      replacement.commit();
      committed = true;
    } catch (const FileError&) {
    }
    const bool finished = !files.powerLost();
    files.applyPowerLoss();
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"store.dat"});
    EXPECT_EQ(readFile(target), committed ? next : "old");
    if (finished) {
      EXPECT_TRUE(committed);
      break;
    }
    ++cuts;
  }
  EXPECT_GE(cuts, 8) << "every step of both phases was cut";
}

TEST_F(DurableFileTest, ReadingAMissingFileIsNoneAndAnUnreadableOneFails) {
  EXPECT_EQ(readFileIfPresent(target, files), std::nullopt);
  writeFile(target, "abc");
  EXPECT_EQ(readFileIfPresent(target, files), "abc");
  files.failAt(FileCall::read, EIO);
  EXPECT_THROW(readFileIfPresent(target, files), FileError);
  files.failAt(FileCall::open, EACCES);
  EXPECT_THROW(readFileIfPresent(target, files), FileError);
}

TEST_F(DurableFileTest, Sha256IsStreamedInBlocks) {
  struct Case {
    std::string content;
    std::string hex;
  };
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"core v1", "418e0d2f7626262067a05914aedb56fd29f8cadd35196f01ba9eed807c868900"},
      // One byte past a whole block of 64 KiB.
      {std::string(65537, 'a'), "008ffc88d3c96a9f307524eb361e47c5222a887fc45fa0c1fb8d429c5c23b430"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.size());
    writeFile(target, c.content);
    FaultingFileOperations counting;
    EXPECT_EQ(sha256OfFile(target, counting), c.hex);
    if (c.content.size() > 65536) {
      EXPECT_GE(counting.count(FileCall::read), 3) << "read in blocks, not whole";
    }
  }
  EXPECT_THROW(sha256OfFile(dir / "missing"), FileError);
  files.failAt(FileCall::read, EIO);
  EXPECT_THROW(sha256OfFile(target, files), FileError);
}

}  // namespace
}  // namespace qirvo::platform

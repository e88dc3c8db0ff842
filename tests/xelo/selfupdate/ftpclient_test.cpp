// The service-file download against a real FTP server on 127.0.0.1.
#include "selfupdate/ftpclient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "ftp_test_server.h"
#include "log/logger.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using XELO::FtpClient;
using xelotest::exists;
using xelotest::readFile;
using xelotest::ScopedEnv;
using xelotest::TempDir;
using xelotest::writeFile;

constexpr const char* kRemoteDir = "/vendrel/Xelosft/sft";

// Log text written from now on.
class LogWatch {
 public:
  LogWatch() : start(readFile(XELO::processLogger().getLogFilePath()).size()) {}
  std::string text() const { return readFile(XELO::processLogger().getLogFilePath()).substr(start); }

 private:
  std::size_t start;
};

// Every path below `dir`, relative, sorted; directories end in "/".
std::vector<std::string> treeOf(const std::string& dir) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(entry.path(), dir).string();
    if (entry.is_directory()) rel += "/";
    paths.push_back(rel);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// An FTP server whose service-file folder the test fills, and a client
// pointed at it that downloads into its own working directory.
class ServiceFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    env = std::make_unique<ScopedEnv>("XELO_FTP_SERVER", server.address());
    options.workingDir = dir / "work";
    fs::create_directories(options.workingDir);
  }

  std::string remote(const std::string& name) const { return root + kRemoteDir + "/" + name; }
  void put(const std::string& name, const std::string& content) {
    fs::create_directories(fs::path(remote(name)).parent_path());
    writeFile(remote(name), content);
  }
  std::string local(const std::string& name) const { return options.workingDir + "/" + name; }

  TempDir dir{"xelo-ftp-client"};
  std::string root = dir / "ftproot";
  xelotest::FtpTestServer server{root};
  std::unique_ptr<ScopedEnv> env;
  XELO::Options options;
};

TEST_F(ServiceFilesTest, CopiesTreeWithSubDirectoriesAndKeepsWhatIsThere) {
  std::string binary;
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>(i * 7 % 256);
  put("start.sh", "#!/bin/sh\necho service\n");
  put("read me 100%.txt", "blank and percent in the name\n");
  put("a", "single-character name\n");
  put("tools/diag.bin", binary);
  put("tools/deeper/notes.txt", "two levels down\n");
  fs::create_directories(remote("empty"));

  LogWatch first;
  FtpClient client(options);
  ASSERT_TRUE(client.loaded());
  EXPECT_TRUE(client.downloadServiceFiles());
  EXPECT_THAT(treeOf(options.workingDir), ElementsAre("a", "empty/", "read me 100%.txt", "start.sh", "tools/",
                                                      "tools/deeper/", "tools/deeper/notes.txt", "tools/diag.bin"));
  EXPECT_EQ(readFile(local("tools/diag.bin")), binary);
  EXPECT_EQ(readFile(local("read me 100%.txt")), "blank and percent in the name\n");
  EXPECT_EQ(readFile(local("a")), "single-character name\n");
  EXPECT_EQ(server.retrieved().size(), 5u);
  // The sub-directory was first asked for as a file and refused with 550.
  EXPECT_THAT(first.text(),
              HasSubstr("downloadDir from:ftp://anonymous:visitorid@" + server.address() + kRemoteDir + "/tools\n"));
  EXPECT_THAT(first.text(), HasSubstr("read%20me%20100%25.txt"));
  EXPECT_TRUE(exists("stpDirFile.log"));

  // A second run fetches nothing and leaves local changes alone, but walks
  // the sub-directories again.
  writeFile(local("start.sh"), "changed locally\n");
  LogWatch second;
  EXPECT_TRUE(FtpClient(options).downloadServiceFiles());
  EXPECT_EQ(server.retrieved().size(), 5u);
  EXPECT_EQ(readFile(local("start.sh")), "changed locally\n");
  EXPECT_THAT(second.text(), HasSubstr(local("start.sh") + " file already exist"));
  EXPECT_THAT(second.text(), HasSubstr(local("tools/deeper/notes.txt") + " file already exist"));
  EXPECT_THAT(second.text(), HasSubstr("path exists:" + local("tools")));
}

TEST_F(ServiceFilesTest, FailedTransferLeavesNoFileUnderItsNameAndIsRetriedNextRun) {
  put("good.txt", "good\n");
  put("flaky.txt", "flaky\n");
  server.failRetrieve(std::string(kRemoteDir) + "/flaky.txt");

  LogWatch log;
  EXPECT_FALSE(FtpClient(options).downloadServiceFiles());
  EXPECT_EQ(readFile(local("good.txt")), "good\n");
  // Neither the final name nor the temporary one is left behind.
  EXPECT_THAT(treeOf(options.workingDir), ElementsAre("good.txt"));
  EXPECT_THAT(log.text(), HasSubstr("error:"));
  EXPECT_THAT(log.text(), HasSubstr("451"));

  server.clearFailures();
  EXPECT_TRUE(FtpClient(options).downloadServiceFiles());
  EXPECT_EQ(readFile(local("flaky.txt")), "flaky\n");
}

TEST_F(ServiceFilesTest, RemoteNameLikeATemporaryNameIsAnOrdinaryFile) {
  // The temporary name of "a.txt" is taken by a real remote file: each
  // keeps its own content.
  put("a.txt.xelo-partial", "remote file\n");
  put("a.txt", "a\n");
  server.listing(kRemoteDir, "a.txt.xelo-partial\r\na.txt\r\n");
  EXPECT_TRUE(FtpClient(options).downloadServiceFiles());
  EXPECT_THAT(treeOf(options.workingDir), ElementsAre("a.txt", "a.txt.xelo-partial"));
  EXPECT_EQ(readFile(local("a.txt")), "a\n");
  EXPECT_EQ(readFile(local("a.txt.xelo-partial")), "remote file\n");
}

TEST_F(ServiceFilesTest, ServerThatStopsAnsweringFailsTheTransferAfterTheStallTime) {
  put("good.txt", "good\n");
  put("silent.txt", "silent\n");
  server.stallRetrieve(std::string(kRemoteDir) + "/silent.txt");
  ScopedEnv stall("XELO_FTP_STALL_SECONDS", "2");

  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(FtpClient(options).downloadServiceFiles());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_THAT(treeOf(options.workingDir), ElementsAre("good.txt"));
}

TEST_F(ServiceFilesTest, ListingNamesAreCheckedBeforeAnythingIsWritten) {
  put("ok.txt", "ok\n");
  put("b", "b\n");
  // Bare line feeds, single characters, and names that climb out of the
  // working directory or carry a separator.
  server.listing(kRemoteDir, "ok.txt\nb\n../escape.txt\nsub/target.txt\n..\\win.txt\n.\n\n");

  LogWatch log;
  EXPECT_FALSE(FtpClient(options).downloadServiceFiles());
  EXPECT_THAT(treeOf(options.workingDir), ElementsAre("b", "ok.txt"));
  EXPECT_EQ(readFile(local("b")), "b\n");
  EXPECT_FALSE(exists(dir / "escape.txt"));
  EXPECT_THAT(log.text(), HasSubstr("Refused remote name: ../escape.txt"));
  EXPECT_THAT(log.text(), HasSubstr("Refused remote name: sub/target.txt"));
  EXPECT_THAT(log.text(), HasSubstr("Refused remote name: ..\\win.txt"));
  EXPECT_THAT(server.retrieved(),
              UnorderedElementsAre(std::string(kRemoteDir) + "/ok.txt", std::string(kRemoteDir) + "/b"));
}

TEST_F(ServiceFilesTest, EmptyOrMissingTopDirectoryIsAFailure) {
  fs::create_directories(root + kRemoteDir);
  EXPECT_FALSE(FtpClient(options).downloadServiceFiles());

  fs::remove_all(root + "/vendrel");
  LogWatch log;
  EXPECT_FALSE(FtpClient(options).downloadServiceFiles());
  EXPECT_THAT(log.text(), HasSubstr("Failed to show files in directory"));
  EXPECT_THAT(treeOf(options.workingDir), IsEmpty());
}

TEST_F(ServiceFilesTest, FolderThatListsItselfEndsTheWalkAtItsBound) {
  put("start.sh", "service start");
  fs::create_directory_symlink(".", remote("loop"));  // the server lists sft/loop/loop/... for ever
  LogWatch log;
  FtpClient client(options);
  EXPECT_FALSE(client.downloadServiceFiles());
  EXPECT_THAT(log.text(), HasSubstr("The service-file download is stopped: the folders nest deeper than 16 levels"));
  std::size_t deepest = 0;
  for (const auto& path : treeOf(options.workingDir))
    deepest = std::max<std::size_t>(deepest, std::count(path.begin(), path.end(), '/'));
  EXPECT_LE(deepest, static_cast<std::size_t>(FtpClient::kMaxFolderDepth) + 2);
}

TEST_F(ServiceFilesTest, MissingRemoteFileLeavesNoDirectoryBehind) {
  // Reply 550 also means "no such file"; the directory made for it goes again.
  put("real.txt", "real\n");
  server.listing(kRemoteDir, "real.txt\r\nvanished.txt\r\n");
  EXPECT_FALSE(FtpClient(options).downloadServiceFiles());
  EXPECT_THAT(treeOf(options.workingDir), ElementsAre("real.txt"));
}

TEST(FtpClientLibrary, MissingLibraryOrEntryPointsFailEveryTransfer) {
  TempDir dir;
  XELO::Options options;
  options.workingDir = dir.path();
  {
    ScopedEnv missing("XELO_CURL_LIBRARY", "libcurl-missing.so.0");
    ScopedEnv server("XELO_FTP_SERVER", "127.0.0.1:9");
    LogWatch log;
    FtpClient client(options);
    EXPECT_FALSE(client.loaded());
    EXPECT_FALSE(client.downloadServiceFiles());
    EXPECT_FALSE(client.downloadFile("ftp://127.0.0.1:9/x", dir / "x"));
    EXPECT_THAT(log.text(), HasSubstr("Fail to load curl library."));
    EXPECT_THAT(log.text(), HasSubstr("Failed to load curl library."));
    EXPECT_THAT(log.text(), HasSubstr("Failed to initialize curl library."));
    EXPECT_FALSE(exists(dir / "x"));
  }
  {
    // A library that loads but is not libcurl: every missing entry point is named.
    ScopedEnv wrong("XELO_CURL_LIBRARY", "libc.so.6");
    LogWatch log;
    FtpClient client(options);
    EXPECT_FALSE(client.loaded());
    for (const char* name : {"curl_global_init", "curl_easy_init", "curl_easy_setopt", "curl_easy_perform",
                             "curl_easy_cleanup", "curl_global_cleanup"})
      EXPECT_THAT(log.text(), HasSubstr(std::string("Failed to load ") + name + "."));
  }
}

TEST(FtpClientText, ServerSettingNamesAndWriteCallback) {
  {
    ScopedEnv unset("XELO_FTP_SERVER", "", true);
    EXPECT_EQ(XELO::serviceFilesUrl(), "ftp://anonymous:visitorid@ftp.qor.example:21/vendrel/Xelosft/sft/");
  }
  {
    ScopedEnv hostOnly("XELO_FTP_SERVER", "files.example");
    EXPECT_EQ(XELO::serviceFilesUrl(), "ftp://anonymous:visitorid@files.example:21/vendrel/Xelosft/sft/");
  }
  {
    ScopedEnv v6("XELO_FTP_SERVER", "[::1]:2121");
    EXPECT_EQ(XELO::serviceFilesUrl(), "ftp://anonymous:visitorid@[::1]:2121/vendrel/Xelosft/sft/");
  }

  {
    ScopedEnv unset("XELO_FTP_STALL_SECONDS", "", true);
    EXPECT_EQ(XELO::ftpStallSeconds(), XELO::kDefaultFtpStallSeconds);
  }
  for (const char* bad : {"0", "-5", "10s", "999999", " 7"}) {
    ScopedEnv set("XELO_FTP_STALL_SECONDS", bad);
    EXPECT_EQ(XELO::ftpStallSeconds(), XELO::kDefaultFtpStallSeconds) << bad;
  }
  {
    ScopedEnv set("XELO_FTP_STALL_SECONDS", "90");
    EXPECT_EQ(XELO::ftpStallSeconds(), 90);
  }

  EXPECT_EQ(XELO::encodeUrlName("a b#?%/~_-.Z9"), "a%20b%23%3F%25%2F~_-.Z9");

  EXPECT_EQ(FtpClient::writeBytes(const_cast<char*>("abc"), 1, 3, nullptr), static_cast<std::size_t>(-1));
  TempDir dir;
  std::FILE* file = std::fopen((dir / "out").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(FtpClient::writeBytes(const_cast<char*>("abcdef"), 2, 3, file), 6u);
  std::fclose(file);
  EXPECT_EQ(readFile(dir / "out"), "abcdef");
}

}  // namespace

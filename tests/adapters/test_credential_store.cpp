// The credential file: private from the moment it exists, kept across runs, never logged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/credential_store.h"
#include "adapters/credential_store_libsecret.h"
#include "platform/log.h"
#include "support/temp_dir.h"

namespace hilo {
namespace {

mode_t ModeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

class CredentialFileTest : public ::testing::Test {
 protected:
  // A desktop running a keyring would otherwise take the test to the Secret Service.
  void SetUp() override {
    setenv("HILO_CREDENTIALS_FILE", "1", 1);
    log.SetSink(nullptr);
  }
  void TearDown() override { unsetenv("HILO_CREDENTIALS_FILE"); }
  testing::TempDir dir;
  Log log;
};

TEST_F(CredentialFileTest, PrivateFileSurvivesReopenAndNoSecretIsLogged) {
  const std::string secret = "s3cr\"et\\p\xc3\xa4ss";
  mode_t old = umask(0);  // even a permissive umask must not widen the file
  {
    auto store = OpenCredentialStore(dir.path(), log);
    EXPECT_EQ(store->Kind(), "file");
    EXPECT_EQ(store->Get("password"), "");
    store->Set("password", secret);
    store->Set("other", "x");
    EXPECT_EQ(ModeOf(dir / "credentials.json"), 0600u);
  }
  umask(old);
  auto store = OpenCredentialStore(dir.path(), log);
  EXPECT_EQ(store->Get("password"), secret);
  EXPECT_EQ(store->Get("other"), "x");
  store->Set("password", "");
  EXPECT_EQ(OpenCredentialStore(dir.path(), log)->Get("password"), "");

  for (auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename(), "credentials.json");  // no temp file left behind
  for (auto& line : log.Lines()) EXPECT_EQ(line.text.find("s3cr"), std::string::npos) << line.text;
}

TEST_F(CredentialFileTest, FileReadableByOthersIsMadePrivate) {
  std::ofstream(dir / "credentials.json") << R"({"password":"hunter22"})";
  ::chmod((dir / "credentials.json").c_str(), 0644);
  auto store = OpenCredentialStore(dir.path(), log);
  EXPECT_EQ(store->Get("password"), "hunter22");
  EXPECT_EQ(ModeOf(dir / "credentials.json"), 0600u);
  bool warned = false;
  for (auto& line : log.Lines()) {
    warned |= line.level == LogLevel::Warning;
    EXPECT_EQ(line.text.find("hunter22"), std::string::npos);
  }
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace hilo

/*
 * Checks that LoadServerConfig turns an INI-style server file into a TServerConfig and refuses any
 * file it cannot use, and checks the password-hash helpers the loader depends on. The fixture
 * writes the text to server.ini in a temporary directory with a chosen file mode, so each case
 * sets both the contents and the permissions. Every refusal must raise EServerConfigError, and its
 * message must name both the reason and the file path.
 */
#include "server/server_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "server/password_hash.h"
#include "tests/support/temp_dir.h"

namespace gavrix::server {
namespace {

namespace fs = std::filesystem;

class ServerConfigTest : public ::testing::Test {
 protected:
  // Each call overwrites the same server.ini, so the refusal loop reuses one path for every case.
  // The default mode, owner read and write only, is the one the other tests treat as acceptable.
  fs::path Write(const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    const fs::path file = dir_.Path() / "server.ini";
    std::ofstream(file) << text;
    fs::permissions(file, perms);
    return file;
  }
  // Root for the configuration file and for the database directories it names. Relative database
  // paths resolve against it, because the file lives here.
  test::TTempDir dir_;
};

TEST_F(ServerConfigTest, ReadsEveryKeyWithDefaultsForTheRest) {
  // Both directories must exist first, since the loader refuses a database whose directory does
  // not exist.
  fs::create_directories(dir_.Path() / "sales");
  fs::create_directories(dir_.Path() / "abs");
  // Address, EncryptionPassword and MaxMessageSize are left out here, so their expected values
  // below are the loader's defaults. The Sales entry is relative and the Absolute entry is a full
  // path.
  const TServerConfig c = LoadServerConfig(Write(
      "[Server]\nPort=13000\nEncryptedOnly=1\nMaxConnections=5\nLoginTimeout=3\nBlockedAddresses=10.0.0.1, 10.0.0.2\n"
      "[Users]\nAlice=secret one\nbob=pw\n"
      "[Databases]\nSales=sales\nAbsolute=" + (dir_.Path() / "abs").string() + "\n"));
  EXPECT_EQ(c.Address, "127.0.0.1");
  EXPECT_EQ(c.Port, 13000);
  EXPECT_TRUE(c.EncryptedOnly);
  EXPECT_EQ(c.EncryptionPassword, "mossgranite");
  EXPECT_EQ(c.MaxConnections, 5u);
  // 16777216 is 16 MiB (16 × 1024 × 1024), the default when MaxMessageSize= is absent.
  EXPECT_EQ(c.MaxMessageSize, 16777216u);
  EXPECT_EQ(c.LoginTimeout, std::chrono::seconds(3));
  EXPECT_TRUE(c.IsBlocked("10.0.0.2"));
  EXPECT_FALSE(c.IsBlocked("127.0.0.1"));
  // User lookup ignores surrounding spaces and letter case, so " ALICE " finds the key written as
  // Alice. The value keeps its inner space.
  ASSERT_NE(c.FindUser(" ALICE "), nullptr);
  EXPECT_EQ(c.FindUser("alice")->Password, "secret one");
  EXPECT_EQ(c.FindUser("carol"), nullptr);
  ASSERT_EQ(c.Databases.size(), 2u);
  EXPECT_EQ(c.FindDatabase("sales")->Directory, (dir_.Path() / "sales").string());  // relative to the file
  // An absolute directory is kept as given, not joined to the file's directory.
  EXPECT_EQ(c.FindDatabase("absolute")->Directory, (dir_.Path() / "abs").string());
}

// Every row must be refused, and the error text must contain both the row's reason and the path of
// the file.
TEST_F(ServerConfigTest, RefusesWhatCannotBeUsed) {
  const auto rw = fs::perms::owner_read | fs::perms::owner_write;
  // Each row holds the file text, the mode to give the file, and a substring that the error
  // message must contain.
  const struct {
    std::string text;
    fs::perms perms;
    std::string reason;
  } cases[] = {
      {"[Users]\na=b\n", rw | fs::perms::group_read, "must not be readable by group or others"},
      {"[Users]\na=b\n", rw | fs::perms::others_read, "must not be readable by group or others"},
      {"[Server]\nPort=12x\n[Users]\na=b\n", rw, "invalid Port= value"},
      {"[Server]\nPort=70000\n[Users]\na=b\n", rw, "invalid Port= value"},
      {"[Server]\nMaxConnections=0\n[Users]\na=b\n", rw, "invalid MaxConnections= value"},
      {"[Server]\nMaxMessageSize=4294967296\n[Users]\na=b\n", rw, "invalid MaxMessageSize= value"},
      {"[Server]\nLoginTimeout=0\n[Users]\na=b\n", rw, "invalid LoginTimeout= value"},
      {"[Server]\nEncryptionPassword=\n[Users]\na=b\n", rw, "empty EncryptionPassword="},
      {"[Server]\n", rw, "no [Users] section"},
      {"[Users]\na=\n", rw, "gives the user 'a' an empty password"},
      {"[Users]\na=b\n[Databases]\nMain=missing\n", rw, "which does not exist"},
      {"[Users]\na=$argon2id$v=19$m=65536,t=2,p=1$cut short\n", rw, "a password hash that cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const fs::path file = Write(c.text, c.perms);
    try {
      LoadServerConfig(file);
      // Reached only if the loader returned, that is, accepted a file it should have refused.
      ADD_FAILURE() << "accepted";
    } catch (const EServerConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      // The path in the message tells an operator which file to correct.
      EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    }
  }
  // A file that does not exist raises the same exception type, not a file-system error.
  EXPECT_THROW(LoadServerConfig(dir_.Path() / "absent.ini"), EServerConfigError);
}

// A value that parses as a password hash is marked Hashed and kept verbatim, while any other value
// counts as a plain password.
TEST_F(ServerConfigTest, HashedAndPlainPasswordsAreToldApart) {
  const std::string hash = HashPassword("secret one");
  const TServerConfig c = LoadServerConfig(Write("[Users]\nalice=" + hash + "\nbob=pw\n"));
  ASSERT_NE(c.FindUser("alice"), nullptr);
  EXPECT_TRUE(c.FindUser("alice")->Hashed);
  EXPECT_EQ(c.FindUser("alice")->Password, hash);
  EXPECT_FALSE(c.FindUser("bob")->Hashed);
  // Only users with plain-text passwords are listed, so the hashed alice is left out.
  EXPECT_EQ(c.PlainPasswordUsers(), std::vector<std::string>{"bob"});
}

// HashPassword yields an argon2id string that IsPasswordHash accepts and that verifies only the
// exact password it was made from.
TEST(PasswordHashTest, AHashChecksItsPasswordOnlyAndIsSaltedAnew) {
  const std::string hash = HashPassword("Tr0ub4dor&3");
  EXPECT_TRUE(hash.starts_with("$argon2id$")) << hash;
  EXPECT_TRUE(IsPasswordHash(hash));
  EXPECT_NE(HashPassword("Tr0ub4dor&3"), hash);  // a fresh salt each time
  const struct {
    std::string password;
    bool ok;
  } cases[] = {{"Tr0ub4dor&3", true}, {"tr0ub4dor&3", false}, {"Tr0ub4dor&", false}, {"", false}};
  // Verification is exact: a changed letter case, a missing last character or an empty password
  // all fail.
  for (const auto& c : cases) EXPECT_EQ(VerifyPasswordHash(hash, c.password), c.ok) << c.password;
  // The prefix alone followed by junk, and a real hash cut to its first 40 characters, are both
  // rejected, so recognition needs a complete, well-formed hash.
  for (const std::string& text : {std::string("plain"), std::string("$argon2id$garbage"), hash.substr(0, 40)})
    EXPECT_FALSE(IsPasswordHash(text)) << text;
}

}  // namespace
}  // namespace gavrix::server

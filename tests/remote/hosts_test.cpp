// Host records, ssh_config reading, the saved-host store and the known_hosts
// matcher: no server needed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "remote/conn.h"
#include "remote/crypto.h"
#include "remote/hoststore.h"
#include "remote/knownhosts.h"
#include "remote/sshconfig.h"
#include "sshd_fixture.h"

namespace remote {
namespace {

using testenv::ReadAll;
using testenv::ScopedHome;
using testenv::Shell;
using testenv::WriteAll;

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testenv::MakeTempDir("duet-home");
    home_ = std::make_unique<ScopedHome>(dir_);
    mkdir((dir_ + "/.ssh").c_str(), 0700);
  }
  void TearDown() override {
    home_.reset();
    Shell("rm -rf '" + dir_ + "'");
  }
  std::string dir_;
  std::unique_ptr<ScopedHome> home_;
};

TEST(SSHHostTest, AddrDisplayNameSameAs) {
  SSHHost web{"web", "srv", "2222", "ann", "", "", false};
  EXPECT_EQ("web (ann@srv:2222)", web.DisplayName());
  EXPECT_EQ("srv:2222", web.Addr());
  for (const char* port : {"", "22"}) {
    SSHHost h{"web", "srv", port, "", "", "", false};
    EXPECT_EQ("web (srv)", h.DisplayName());
    EXPECT_EQ("srv:22", h.Addr());
  }
  SSHHost a{"a", "srv", "", "ann", "", "", false}, b{"b", "srv", "22", "bob", "", "", true};
  EXPECT_TRUE(a.SameAs(b));
  EXPECT_TRUE(b.SameAs(a));
  EXPECT_FALSE(web.SameAs(b));
  SSHHost c{"c", "SRV", "22", "", "", "", false};
  EXPECT_FALSE(c.SameAs(b));  // byte for byte
}

TEST_F(TempHome, SSHConfigCases) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> want;  // "name host port user identity" per host
  } cases[] = {
      {"several names and a pattern", "Host a b *.corp\n  HostName h\n  User u\n",
       {"a h 22 u ", "b h 22 u "}},
      {"keyword case and value case", "host x\n  HOSTNAME Srv.Example\n", {"x Srv.Example 22  "}},
      {"second port wins", "Host x\nPort 1\nPort 2\n", {"x  2  "}},
      {"trailing comment", "Host x\nPort 2222 # ssh\n", {"x  2222  "}},
      {"comment line", "# Host hidden\nHost x\n", {"x  22  "}},
      {"host without value", "Host x\nHost\nUser u\n", {"x  22 u "}},
      {"equals without blanks", "Host x\nUser=bob\n", {"x  22  "}},
      {"equals with blanks", "Host x\nUser = bob\n", {"x  22 = bob "}},
      {"settings before any host", "User early\nHost x\n", {"x  22  "}},
      {"match does not close", "Host x\nMatch all\nUser late\n", {"x  22 late "}},
      {"pattern only", "Host *\nUser u\n", {}},
      {"duplicates kept", "Host x\nHost x\n", {"x  22  ", "x  22  "}},
      {"identity files", "Host k\nIdentityFile key\nHost t\nIdentityFile ~/.ssh/../k\nHost a\nIdentityFile /abs//k/\n",
       {"k  22  HOME/.ssh/key", "t  22  HOME/k", "a  22  /abs/k"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(dir_ + "/.ssh/config", c.text);
    std::vector<std::string> got;
    for (const auto& h : ParseSSHConfig()) {
      EXPECT_TRUE(h.FromSSHConfig);
      std::string id = h.IdentityFile;
      if (id.starts_with(dir_)) id = "HOME" + id.substr(dir_.size());
      got.push_back(h.Name + " " + h.HostName + " " + h.Port + " " + h.User + " " + id);
    }
    EXPECT_EQ(c.want, got);
  }
  EXPECT_TRUE(parseSSHConfigFile(dir_ + "/missing").empty());
}

TEST_F(TempHome, ResolveIdentityPath) {
  EXPECT_EQ("", resolveIdentityPath(""));
  EXPECT_EQ(dir_ + "/.ssh/id_x", resolveIdentityPath("id_x"));
  EXPECT_EQ(dir_ + "/keys/k", resolveIdentityPath("~/keys/k"));
  EXPECT_EQ(dir_ + "/.ssh/~", resolveIdentityPath("~"));
  EXPECT_EQ("/etc/k", resolveIdentityPath("/etc/./k"));
  EXPECT_EQ(dir_ + "/k", resolveIdentityPath("~/.ssh/../k"));
}

TEST_F(TempHome, StoreRoundTripAndMerge) {
  auto s = NewHostStore();
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_TRUE(s->AllHosts().empty());
  SSHHost full{"Web", "10.0.0.5", "2200", "ann", "/k/id", "pä\"ss", true};
  ASSERT_TRUE(s->AddHost(full));
  ASSERT_TRUE(s->AddHost({"db", "db.local", "", "", "", "", false}));
  ASSERT_TRUE(s->AddHost({"DB", "other", "", "", "", "", false}));

  struct stat st;
  ASSERT_EQ(0, stat((dir_ + "/.config/duet/hosts.dat").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, stat((dir_ + "/.config/duet/.hosts-key").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, stat((dir_ + "/.config/duet").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  EXPECT_EQ(44u, ReadAll(dir_ + "/.config/duet/.hosts-key").size());

  // A new run reads back the same hosts; FromSSHConfig is never stored.
  auto again = NewHostStore();
  ASSERT_TRUE(again) << again.error().Message();
  full.FromSSHConfig = false;
  ASSERT_EQ(3u, again->SavedHosts().size());
  EXPECT_EQ(full, again->SavedHosts()[0]);

  // The file is the nonce, the sealed JSON and the tag, keys in their order.
  auto key = crypto::Base64Decode(ReadAll(dir_ + "/.config/duet/.hosts-key"));
  auto plain = crypto::Open(ReadAll(dir_ + "/.config/duet/hosts.dat"), *key);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->starts_with(R"({"hosts":[{"name":"Web","hostname":"10.0.0.5","port":"2200","user":"ann","password":")"))
      << *plain;
  EXPECT_NE(std::string::npos, plain->find(R"(","identity_file":"/k/id"},{"name":"db","hostname":"db.local"},)"));

  // A configuration host hides a saved one of the same name, whatever the case;
  // of two saved hosts with one name only the first is listed.
  WriteAll(dir_ + "/.ssh/config", "Host web\n  HostName cfg\n");
  auto all = again->AllHosts();
  ASSERT_EQ(2u, all.size());
  EXPECT_EQ("cfg", all[0].HostName);
  EXPECT_EQ("db.local", all[1].HostName);
  auto found = again->FindByName("WEB");
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->FromSSHConfig);
  EXPECT_FALSE(again->FindByName("nope"));

  auto missing = again->RemoveHost("web");  // exact case only
  ASSERT_FALSE(missing);
  EXPECT_EQ("host \"web\" not found", missing.error().Message());
  ASSERT_TRUE(again->RemoveHost("Web"));
  auto third = NewHostStore();
  ASSERT_TRUE(third);
  ASSERT_EQ(2u, third->SavedHosts().size());
  EXPECT_EQ("db", third->SavedHosts()[0].Name);
}

TEST_F(TempHome, StoreFailures) {
  std::string duet = dir_ + "/.config/duet";
  {
    auto s = NewHostStore();
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->Save());  // an empty store
    auto key = crypto::Base64Decode(ReadAll(duet + "/.hosts-key"));
    auto plain = crypto::Open(ReadAll(duet + "/hosts.dat"), *key);
    ASSERT_TRUE(plain);
    EXPECT_EQ(R"({"hosts":[]})", *plain);
    ASSERT_TRUE(s->AddHost({"a", "h", "", "", "", "secret", false}));
  }
  std::string goodKey = ReadAll(duet + "/.hosts-key");
  std::string goodData = ReadAll(duet + "/hosts.dat");

  // What cannot be used leaves the store open without saved hosts: the hosts
  // of ~/.ssh/config stay reachable and nothing is written.
  WriteAll(dir_ + "/.ssh/config", "Host cfg\n");
  std::string moveAside = "; move it aside to start a new store";
  auto unusable = [&](const std::string& want) {
    auto r = NewHostStore();
    ASSERT_TRUE(r) << r.error().Message();
    std::string why = r->SavedHostsUnavailable();
    EXPECT_TRUE(why.starts_with(want)) << why;
    EXPECT_TRUE(why.ends_with(moveAside)) << why;
    ASSERT_EQ(1u, r->AllHosts().size());
    EXPECT_EQ("cfg", r->AllHosts()[0].Name);
    std::string key = ReadAll(duet + "/.hosts-key"), data = ReadAll(duet + "/hosts.dat");
    auto add = r->AddHost({"new", "h", "", "", "", "", false});
    ASSERT_FALSE(add);
    EXPECT_EQ(why, add.error().Message());
    EXPECT_FALSE(r->RemoveHost("a"));
    EXPECT_EQ(key, ReadAll(duet + "/.hosts-key"));
    EXPECT_EQ(data, ReadAll(duet + "/hosts.dat"));
  };
  std::string dataPrefix = "saved hosts unavailable: " + duet + "/hosts.dat: ";
  std::string damaged = goodData;
  damaged[20] ^= 1;
  WriteAll(duet + "/hosts.dat", damaged);
  unusable(dataPrefix + "decrypt hosts: ");
  WriteAll(duet + "/hosts.dat", "short");
  unusable(dataPrefix + "decrypt hosts: ciphertext too short");
  WriteAll(duet + "/hosts.dat", goodData);
  WriteAll(duet + "/.hosts-key", crypto::Base64Encode(std::string(32, 'k')));
  unusable(dataPrefix + "decrypt hosts: ");
  WriteAll(duet + "/hosts.dat", *crypto::Seal("{not json", std::string(32, 'k')));
  unusable(dataPrefix + "parse hosts: ");

  // A password that cannot be opened loads as empty.
  WriteAll(duet + "/hosts.dat",
           *crypto::Seal(R"({"hosts":[{"name":"a","hostname":"h","password":"bm90IHNlYWxlZA=="}]})",
                         std::string(32, 'k')));
  auto r = NewHostStore();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ("", r->SavedHostsUnavailable());
  EXPECT_EQ("", r->SavedHosts()[0].Password);

  // A damaged key file is never replaced.
  std::string keyPrefix = "saved hosts unavailable: key file " + duet + "/.hosts-key: ";
  WriteAll(duet + "/.hosts-key", "!!!!");
  unusable(keyPrefix + "illegal base64 data at input byte 0");
  WriteAll(duet + "/.hosts-key", crypto::Base64Encode("sixteen bytes!!!"));
  unusable(keyPrefix + "key file ");
  Shell("rm -f '" + duet + "/.hosts-key'; mkdir '" + duet + "/.hosts-key'");
  unusable(keyPrefix + "read key: ");
  struct stat st;
  ASSERT_EQ(0, stat((duet + "/.hosts-key").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // The original key still opens the original file.
  Shell("rmdir '" + duet + "/.hosts-key'");
  WriteAll(duet + "/.hosts-key", goodKey + "\n");
  WriteAll(duet + "/hosts.dat", goodData);
  r = NewHostStore();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ("", r->SavedHostsUnavailable());
  EXPECT_EQ("secret", r->SavedHosts()[0].Password);
}

TEST_F(TempHome, StoresChangedAtOnceKeepEachOthersHosts) {
  auto a = NewHostStore();
  auto b = NewHostStore();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->AddHost({"from-a", "h1", "", "", "", "", false}));
  ASSERT_TRUE(b->AddHost({"from-b", "h2", "", "", "", "", false}));
  ASSERT_TRUE(b->RemoveHost("from-a"));  // b never read it before
  ASSERT_TRUE(a->AddHost({"again-a", "h3", "", "", "", "", false}));
  // Two writers at full speed.
  auto writer = [](const std::string& prefix) {
    auto s = NewHostStore();
    for (int i = 0; i < 15; i++) EXPECT_TRUE(s->AddHost({prefix + std::to_string(i), "h", "", "", "", "", false}));
  };
  std::thread t1(writer, "x"), t2(writer, "y");
  t1.join();
  t2.join();
  auto c = NewHostStore();
  ASSERT_TRUE(c);
  EXPECT_EQ(32u, c->SavedHosts().size());
  EXPECT_EQ("from-b", c->SavedHosts()[0].Name);
  EXPECT_EQ("again-a", c->SavedHosts()[1].Name);
  ASSERT_TRUE(a->Reload());
  EXPECT_EQ(32u, a->SavedHosts().size());
}

TEST_F(TempHome, StoreKeepsBytesAndCleansItsStaleTemporaries) {
  std::string duet = dir_ + "/.config/duet";
  auto s = NewHostStore();
  ASSERT_TRUE(s);
  SSHHost odd{"caf\xe9", "h\xff", "", "us\xc3", "/k/\x80id", "", false};
  odd.ProxyJump = "ann@bastion:2222,inner";
  WriteAll(duet + "/.hosts.dat.tmp-AbC123", "left by a killed save");
  ASSERT_TRUE(s->AddHost(odd));
  EXPECT_EQ("", Shell("ls -A '" + duet + "' | grep tmp"));
  auto back = NewHostStore();
  ASSERT_TRUE(back);
  ASSERT_EQ(1u, back->SavedHosts().size());
  EXPECT_EQ(odd, back->SavedHosts()[0]);
}

TEST_F(TempHome, AuthMethodOrder) {
  std::string ssh = dir_ + "/.ssh/";
  SSHHost bare{"bare", "srv", "", "", "", "", false};
  auto none = detail::AuthMethodNames(bare);  // no default key files yet
  ASSERT_FALSE(none);
  EXPECT_EQ("no authentication methods available for host \"bare\"", none.error().Message());
  Shell("ssh-keygen -q -t ed25519 -N '' -f " + ssh + "id_ed25519; ssh-keygen -q -t ecdsa -N pw -f " + ssh +
        "id_ecdsa; ssh-keygen -q -t ed25519 -N '' -f " + ssh + "identity; echo junk > " + ssh + "id_rsa");
  SSHHost h{"h", "srv", "", "", "", "", false};
  auto m = detail::AuthMethodNames(h);
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ((std::vector<std::string>{"publickey " + ssh + "id_ed25519", "publickey " + ssh + "identity"}), *m);

  h.IdentityFile = ssh + "identity";
  h.Password = "pw";
  m = detail::AuthMethodNames(h);
  ASSERT_TRUE(m);
  EXPECT_EQ((std::vector<std::string>{"publickey " + ssh + "identity", "password", "keyboard-interactive"}), *m);

  h.IdentityFile = ssh + "id_ecdsa";  // protected by a passphrase: skipped, defaults not tried
  h.Password.clear();
  m = detail::AuthMethodNames(h);
  ASSERT_FALSE(m);
  EXPECT_EQ("no authentication methods available for host \"h\"", m.error().Message());
}

// A public key blob in base64 with the given type inside.
std::string blob(const std::string& type, const std::string& body) {
  auto u32 = [](size_t n) { return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)}; };
  return crypto::Base64Encode(u32(type.size()) + type + u32(body.size()) + body);
}

TEST(KnownHostsTest, Matching) {
  const std::string key = blob("ssh-ed25519", "the key");
  const std::string other = blob("ssh-ed25519", "another key");
  const std::string ecdsa = blob("ecdsa-sha2-nistp256", "an ecdsa key");
  std::string salt = "0123456789abcdefghij";
  auto hashed = [&](const std::string& name) {
    return "|1|" + crypto::Base64Encode(salt) + "|" + crypto::Base64Encode(crypto::HmacSha1(salt, name));
  };
  struct Case {
    const char* name;
    std::string text;
    std::string host;
    int port;
    const char* want;  // empty: accepted
  } cases[] = {
      {"plain", "srv ssh-ed25519 " + key, "srv", 22, ""},
      {"list and case", "a,SRV ssh-ed25519 " + key, "srv", 22, ""},
      {"port form", "[srv]:2222 ssh-ed25519 " + key, "srv", 2222, ""},
      {"port-less line with this key covers other ports", "srv ssh-ed25519 " + key, "srv", 2222, ""},
      {"port-less line with another key does not", "srv ssh-ed25519 " + other, "srv", 2222, "is not in"},
      {"port-less fallback only without a port line", "[srv]:2222 ssh-ed25519 " + other + "\nsrv ssh-ed25519 " + key,
       "srv", 2222, "kh:1 lists another key"},
      {"other port only", "[srv]:2222 ssh-ed25519 " + key, "srv", 22, "is not in"},
      {"wildcard", "*.corp ssh-ed25519 " + key, "a.corp", 22, ""},
      {"negated", "*.corp,!b.corp ssh-ed25519 " + key, "b.corp", 22, "is not in"},
      {"hashed", hashed("[srv]:2222") + " ssh-ed25519 " + key, "srv", 2222, ""},
      {"hashed of the lower-cased name", hashed("srv") + " ssh-ed25519 " + key, "SRV", 22, ""},
      {"hashed other host", hashed("[srv]:2222") + " ssh-ed25519 " + key, "srv", 22, "is not in"},
      {"mismatch names the line", "# c\nsrv ssh-ed25519 " + other, "srv", 22, "host key mismatch for srv: kh:2 lists"},
      {"another type only is unknown", "srv ecdsa-sha2-nistp256 " + ecdsa, "srv", 22, "is not in"},
      {"second line matches", "srv ssh-ed25519 " + other + "\nsrv ssh-ed25519 " + key, "srv", 22, ""},
      {"type word disagrees with the key", "srv ecdsa-sha2-nistp256 " + key, "srv", 22, "is not in"},
      {"type word disagrees, mismatch not claimed", "srv ssh-rsa " + other, "srv", 22, "is not in"},
      {"undecodable key", "srv ssh-ed25519 !!!!" + key, "srv", 22, "is not in"},
      {"revoked wins", "srv ssh-ed25519 " + key + "\n@revoked * ssh-ed25519 " + key, "srv", 22, "revoked in kh:2"},
      {"revoked other key", "srv ssh-ed25519 " + key + "\n@revoked * ssh-ed25519 " + other, "srv", 22, ""},
      {"cert authority is not a host key", "@cert-authority srv ssh-ed25519 " + key, "srv", 22, "is not in"},
      {"comments and junk", "# srv ssh-ed25519 " + key + "\n\nbroken\n", "srv", 22, "is not in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = detail::CheckKnownHosts(c.text, "kh", c.host, c.port, key);
    if (!*c.want) {
      EXPECT_TRUE(r) << r.error().Message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(std::string::npos, r.error().Message().find(c.want)) << r.error().Message();
    }
  }
  // The types known for a host lead the host key algorithms offered.
  std::string kh = "[srv]:2222 ecdsa-sha2-nistp256 " + ecdsa + "\nsrv ssh-ed25519 " + key + "\nx ssh-rsa " +
                   blob("ssh-rsa", "r");
  EXPECT_EQ((std::vector<std::string>{"ecdsa-sha2-nistp256", "ssh-ed25519"}), detail::KnownHostKeyTypes(kh, "srv", 2222));
  EXPECT_EQ((std::vector<std::string>{"ssh-ed25519"}), detail::KnownHostKeyTypes(kh, "srv", 22));
}

TEST(CryptoTest, Base64) {
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    auto back = crypto::Base64Decode(crypto::Base64Encode(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(s, *back);
  }
  EXPECT_EQ("Zm9vYg==", crypto::Base64Encode("foob"));
  for (const char* bad : {"Zm9vYg=", "Zm9v!g==", "Zm=vYg==", "Zg==Zg=="}) EXPECT_FALSE(crypto::Base64Decode(bad)) << bad;
}

}  // namespace
}  // namespace remote

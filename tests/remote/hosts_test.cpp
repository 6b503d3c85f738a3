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
#include "core/text.h"
#include "sshd_fixture.h"

namespace remote {
namespace {

using testenv::ReadAll;
using testenv::ScopedHome;
using testenv::Shell;
using testenv::WriteAll;

// A host from the fields a user types in (the others keep their defaults).
SSHHost hostOf(std::string name, std::string hostName, std::string port, std::string user, std::string identity,
               std::string password, bool fromConfig) {
  SSHHost h;
  h.Name = std::move(name);
  h.HostName = std::move(hostName);
  h.Port = std::move(port);
  h.User = std::move(user);
  h.IdentityFile = std::move(identity);
  h.Password = std::move(password);
  h.FromSSHConfig = fromConfig;
  return h;
}

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testenv::MakeTempDir("duet-home");
    home_ = std::make_unique<ScopedHome>(dir_);
    // Made before any test runs, because the tests write .ssh/config and key files straight into
    // it without creating the directory.
    mkdir((dir_ + "/.ssh").c_str(), 0700);
  }
  // home_ is released before the tree is removed, so the ScopedHome for dir_ ends before dir_
  // itself goes away.
  void TearDown() override {
    home_.reset();
    Shell("rm -rf '" + dir_ + "'");
  }
  std::string dir_;
  std::unique_ptr<ScopedHome> home_;
};

// A port is shown only when it is set and not "22": ann@srv:2222 gives "web (ann@srv:2222)", while
// an empty or "22" port gives "web (srv)". Addr always carries a port, defaulting to 22.
TEST(SSHHostTest, AddrDisplayNameSameAs) {
  SSHHost web = hostOf("web", "srv", "2222", "ann", "", "", false);
  EXPECT_EQ("web (ann@srv:2222)", web.DisplayName());
  EXPECT_EQ("srv:2222", web.Addr());
  for (const char* port : {"", "22"}) {
    SSHHost h = hostOf("web", "srv", port, "", "", "", false);
    EXPECT_EQ("web (srv)", h.DisplayName());
    EXPECT_EQ("srv:22", h.Addr());
  }
  // The same endpoint reached the same way, as ssh -G resolves both.
  auto with = [](std::string name, std::string port, std::string user, std::string jump, std::string cmd = "") {
    SSHHost h = hostOf("x", std::move(name), std::move(port), std::move(user), "", "", false);
    h.ProxyJump = std::move(jump);
    h.ProxyCommand = std::move(cmd);
    return h;
  };
  // USER may be unset; that case then compares an empty user with an empty user and still expects
  // a match.
  const char* me = std::getenv("USER");
  struct Case {
    const char* why;
    SSHHost a, b;
    bool same;
  } cases[] = {
      {"empty port is 22", with("srv", "", "ann", ""), with("srv", "22", "ann", "none"), true},
      {"host name case", with("SRV", "22", "ann", ""), with("srv", "", "ann", ""), true},
      {"empty user is $USER", with("srv", "", "", ""), with("srv", "", me ? me : "", ""), true},
      {"other port", with("srv", "2222", "ann", ""), with("srv", "22", "ann", ""), false},
      {"other user", with("srv", "", "ann", ""), with("srv", "", "bob", ""), false},
      {"direct and jumped", with("10.0.0.5", "", "ann", ""), with("10.0.0.5", "", "ann", "bastion"), false},
      {"other jump chains", with("10.0.0.5", "", "ann", "b1"), with("10.0.0.5", "", "ann", "b2,b1"), false},
      {"same jump chain", with("10.0.0.5", "", "ann", "b1,b2"), with("10.0.0.5", "", "ann", "b1,b2"), true},
      {"proxy command", with("srv", "", "ann", "", "nc gw %p"), with("srv", "", "ann", ""), false},
      {"no host name", with("", "", "ann", ""), with("", "", "ann", ""), false},
  };
  // Each pair is checked in both orders, so SameAs has to be symmetric for every case, including
  // the two empty host names that never match.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.same, c.a.SameAs(c.b));
    EXPECT_EQ(c.same, c.b.SameAs(c.a));
  }
}

// Each want entry joins name, host name, port, user and identity with single spaces. Empty fields
// therefore leave doubled or trailing blanks: "x x 22  " is alias x, host name defaulted to the
// alias, port 22, with no user and no identity.
TEST_F(TempHome, SSHConfigCases) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> want;  // "name host port user identity" per host
  } cases[] = {
      {"several names and a pattern", "Host a b *.corp\n  HostName h\n  User u\n",
       {"a h 22 u ", "b h 22 u "}},
      {"keyword case; the host name is lower-cased as OpenSSH does", "host x\n  HOSTNAME Srv.Example\n",
       {"x srv.example 22  "}},
      {"first port wins", "Host x\nPort 1\nPort 2\n", {"x x 1  "}},
      {"trailing comment", "Host x\nPort 2222 # ssh\n", {"x x 2222  "}},
      {"comment line", "# Host hidden\nHost x\n", {"x x 22  "}},
      {"host without value is skipped", "Host x\nHost\nUser u\n", {"x x 22 u "}},
      {"equals without blanks", "Host x\nUser=bob\n", {"x x 22 bob "}},
      {"equals with blanks", "Host x\nUser = bob\n", {"x x 22 bob "}},
      {"settings before any host apply to all", "User early\nHost x\n", {"x x 22 early "}},
      {"Host * fills what is not set", "Host x\n User mine\nHost *\n User all\n Port 2\n", {"x x 2 mine "}},
      {"pattern only", "Host *\nUser u\n", {}},
      {"negated and wildcard names are patterns", "Host !x y?\nHost z\n", {"z z 22  "}},
      {"duplicates kept", "Host x\nHost x\n", {"x x 22  ", "x x 22  "}},
      {"identity files", "Host k\nIdentityFile key\nHost t\nIdentityFile ~/.ssh/../k\nHost a\nIdentityFile /abs//k/\n",
       {"k k 22  HOME/.ssh/key", "t t 22  HOME/k", "a a 22  /abs/k"}},
      {"tokens in identity files", "Host tok\n HostName Real.Host\n User ann\n Port 2200\n IdentityFile %d/%h-%p-%r-%n\n",
       {"tok real.host 2200 ann HOME/real.host-2200-ann-tok"}},
      {"a Match exec block never applies", "Host x\nMatch exec \"true\"\n User ran\n", {"x x 22  "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same config file is overwritten for every case, and ParseSSHConfig reads it from the
    // home set up by the fixture.
    WriteAll(dir_ + "/.ssh/config", c.text);
    std::vector<std::string> got;
    for (const auto& h : ParseSSHConfig()) {
      EXPECT_TRUE(h.FromSSHConfig);
      std::string id = h.IdentityFile;
      // The temporary home is replaced by "HOME" so the expected strings do not depend on where
      // the directory was made.
      if (id.starts_with(dir_)) id = "HOME" + id.substr(dir_.size());
      got.push_back(h.Name + " " + h.HostName + " " + h.Port + " " + h.User + " " + id);
    }
    EXPECT_EQ(c.want, got);
  }
  // A missing file gives an empty list, not an error.
  EXPECT_TRUE(parseSSHConfigFile(dir_ + "/missing").empty());

  // Several identity files in order, IdentitiesOnly, ProxyJump; Include
  // relative to ~/.ssh with a glob.
  mkdir((dir_ + "/.ssh/conf.d").c_str(), 0700);
  WriteAll(dir_ + "/.ssh/conf.d/a.conf", "Host inc\n  HostName inc.lan\n  ProxyJump j1,j2\n");
  WriteAll(dir_ + "/.ssh/config",
           "Include conf.d/*.conf\nHost inc\n  IdentityFile one\n  IdentityFile ~/two\n  IdentitiesOnly yes\n");
  auto hosts = ParseSSHConfig();
  // "inc" is named in both the included file and the main one, so it is listed twice. Both entries
  // carry every setting that applies to the alias: HostName from the include, identities and
  // IdentitiesOnly from the main file.
  ASSERT_EQ(2u, hosts.size());  // named in both files
  EXPECT_EQ(hosts[0], hosts[1]);
  EXPECT_EQ("inc.lan", hosts[0].HostName);
  // The first IdentityFile is resolved against ~/.ssh when it is relative. Later ones, here
  // "~/two" expanded to the home directory, go to ExtraIdentityFiles in file order.
  EXPECT_EQ(dir_ + "/.ssh/one", hosts[0].IdentityFile);
  EXPECT_EQ(std::vector<std::string>{dir_ + "/two"}, hosts[0].ExtraIdentityFiles);
  EXPECT_TRUE(hosts[0].IdentitiesOnly);
  EXPECT_EQ("j1,j2", hosts[0].ProxyJump);
  // An alias with no Host block resolves to itself as the host name.
  EXPECT_EQ("inc.lan", ResolveHostAlias("inc").HostName);
  EXPECT_EQ("other", ResolveHostAlias("other").HostName);
}

// Real-world configuration files, each read by us and by OpenSSH's own
// `ssh -G` for several names: the settings we use must be the ones it prints.
TEST_F(TempHome, SSHConfigAgreesWithOpenSSH) {
  // Skipped unless an ssh client runs, since every expectation below comes from its `ssh -G`
  // output.
  int st = -1;
  Shell("ssh -V 2>&1", &st);
  if (st != 0) GTEST_SKIP() << "no ssh client";
  std::string d = dir_;
  Shell("mkdir -p '" + d + "/conf.d'");
  WriteAll(d + "/conf.d/10-a.conf", "Host alpha\n  HostName alpha.lan\n  Port 2201\n");
  WriteAll(d + "/conf.d/20-b.conf", "Host beta\n  HostName beta.lan\nHost alpha\n  User alice\n");
  WriteAll(d + "/gamma.inc", "HostName gamma.lan\nUser g\n");
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> aliases;
  } cases[] = {
      {"a developer's file",
       "# Global\nHost *\n    ServerAliveInterval 60\n    AddKeysToAgent yes\n    IdentitiesOnly yes\n"
       "    IdentityFile ~/.ssh/id_ed25519\n\nHost github.com\n    HostName github.com\n    User git\n"
       "    IdentityFile ~/.ssh/github_ed25519\n\nHost bastion\n    HostName bastion.example.com\n    User ops\n"
       "    Port 2222\n\nHost internal-*\n    ProxyJump bastion\n    User deploy\n\nHost internal-db\n"
       "    HostName 10.0.0.12\n",
       {"github.com", "bastion", "internal-db", "internal-web", "other"}},
      {"top-level settings, Key=value, quotes and comments",
       "User toplevel\nCompression=yes\nHost \"quoted host\" plain\n  HostName = \"srv.example.org\" # trailing\n"
       "  Port=2200\n  IdentityFile \"~/.ssh/my key\"\nHost !plain *.example.com\n  User neg\n",
       {"plain", "a.example.com", "b"}},
      {"Match blocks",
       "Host web\n  HostName web.internal\nMatch host *.internal user " + testenv::CurrentUser() +
           "\n  Port 2022\nMatch originalhost web\n  User webadmin\nMatch all\n  IdentityFile ~/.ssh/%h_%r\n"
           "Match !host *.internal\n  HashKnownHosts yes\nMatch user webadmin\n  ProxyJump jumper\n"
           "Match localuser nobody-here\n  Port 1\nMatch final host web.internal\n  Port 2999\n  User late\n",
       {"web", "db", "x.internal"}},
      {"Include with a glob and inside a Host block",
       "Include " + d + "/conf.d/*.conf\nHost gamma\n  Include " + d + "/gamma.inc\nHost *\n  User fallback\n",
       {"alpha", "beta", "gamma", "delta"}},
      {"proxies, several identities, tokens and case",
       "Host jumpy\n  ProxyJump a@b:22,c\n  ProxyCommand nc %h %p\nHost cmdfirst\n  ProxyCommand ssh -W %h:%p gw\n"
       "  ProxyJump ignored\nHost multi\n  IdentityFile ~/.ssh/one\n  IdentityFile two\n  IdentityFile ~/.ssh/one\n"
       "Host short\n  HostName %h.example.com\nHost CaseHost\n  Port 3333\nHost nojump\n  ProxyJump none\n",
       {"jumpy", "cmdfirst", "multi", "short", "CaseHost", "casehost", "nojump"}},
  };
  // LocalUser is pinned to the user ssh will see, so Match user/localuser and the %r and %u tokens
  // resolve the same way on both sides.
  auto ctx = detail::SSHConfigContext::Current();
  ctx.LocalUser = testenv::CurrentUser();
  // Only these settings are compared; ssh -G prints many more that the host records do not use.
  const std::vector<std::string> keys = {"hostname", "port", "user", "identitiesonly", "hashknownhosts",
                                         "proxyjump", "proxycommand", "identityfile"};
  for (const auto& c : cases) {
    std::string file = d + "/config";
    WriteAll(file, c.text);
    for (const auto& alias : c.aliases) {
      SCOPED_TRACE(std::string(c.name) + ": " + alias);
      int status = -1;
      // With -F, ssh reads only this file, so both sides see exactly the same configuration.
      std::string out = Shell("ssh -G -F '" + file + "' '" + alias + "' 2>&1", &status);
      ASSERT_EQ(0, status) << out;
      auto v = detail::resolveSSHConfig(file, alias, ctx);
      std::vector<std::string> theirs, ours;
      for (const auto& line : core::Split(out, "\n")) {
        std::string k = line.substr(0, line.find(' '));
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) continue;
        // When the file names no identity, ssh -G still prints its built-in default key list;
        // those lines are dropped rather than modeled.
        if (k == "identityfile" && v.IdentityFiles.empty()) continue;  // OpenSSH's defaults
        theirs.push_back(line);
      }
      SSHHost h = detail::hostFromValues(alias, v, ctx);
      // ssh -G always prints a user and falls back to the local one, so our side does the same
      // when the config sets none.
      ours.push_back("user " + (v.User.empty() ? ctx.LocalUser : v.User));
      ours.push_back("hostname " + h.HostName);
      ours.push_back("port " + h.Port);
      // Unset booleans print as "no", matching ssh -G's output for those options.
      ours.push_back(std::string("identitiesonly ") + (v.IdentitiesOnly.value_or(false) ? "yes" : "no"));
      ours.push_back(std::string("hashknownhosts ") + (v.HashKnownHosts.value_or(false) ? "yes" : "no"));
      if (!h.ProxyCommand.empty()) ours.push_back("proxycommand " + h.ProxyCommand);
      if (!h.ProxyJump.empty()) ours.push_back("proxyjump " + h.ProxyJump);
      for (const auto& f : v.IdentityFiles) ours.push_back("identityfile " + f);
      // Both lists are sorted because the two sides emit lines in different orders; duplicate
      // lines still have to appear the same number of times.
      std::sort(theirs.begin(), theirs.end());
      std::sort(ours.begin(), ours.end());
      EXPECT_EQ(theirs, ours);
    }
  }
}

// An empty path stays empty and a bare name goes under ~/.ssh. A lone "~" is not expanded: it is
// taken as a file named "~" in ~/.ssh. "." and ".." parts are folded away.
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
  // In a fresh home there is no config file and no store file, so the list starts empty.
  EXPECT_TRUE(s->AllHosts().empty());
  // The password holds a non-ASCII byte and a quote, so saving must survive both JSON escaping and
  // sealing.
  SSHHost full = hostOf("Web", "10.0.0.5", "2200", "ann", "/k/id", "pä\"ss", true);
  ASSERT_TRUE(s->AddHost(full));
  ASSERT_TRUE(s->AddHost(hostOf("db", "db.local", "", "", "", "", false)));
  // "DB" differs from "db" only in case and is still accepted as a separate saved host.
  ASSERT_TRUE(s->AddHost(hostOf("DB", "other", "", "", "", "", false)));

  struct stat st;
  // The data file and key file are owner-only, and so is their directory. The key file is 44
  // characters: base64 of a 32-byte key is ceil(32/3)*4 = 44.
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
  // FromSSHConfig is not written out, so the copy read back always has it false.
  full.FromSSHConfig = false;
  ASSERT_EQ(3u, again->SavedHosts().size());
  EXPECT_EQ(full, again->SavedHosts()[0]);

  // The file is the nonce, the sealed JSON and the tag, keys in their order.
  auto key = crypto::Base64Decode(ReadAll(dir_ + "/.config/duet/.hosts-key"));
  // The key file holds the base64 key; decoding it opens the data file, which comes out as the
  // JSON document.
  auto plain = crypto::Open(ReadAll(dir_ + "/.config/duet/hosts.dat"), *key);
  ASSERT_TRUE(plain);
  // Field order is name, hostname, port, user, password, identity_file. The stored password value
  // itself is not checked here, only the text around it. Empty fields are left out, as in the "db"
  // entry with only name and hostname.
  EXPECT_TRUE(plain->starts_with(R"({"hosts":[{"name":"Web","hostname":"10.0.0.5","port":"2200","user":"ann","password":")"))
      << *plain;
  EXPECT_NE(std::string::npos, plain->find(R"(","identity_file":"/k/id"},{"name":"db","hostname":"db.local"},)"));

  // A configuration host hides a saved one of the same name, whatever the case;
  // of two saved hosts with one name only the first is listed.
  WriteAll(dir_ + "/.ssh/config", "Host web\n  HostName cfg\n");
  // Configuration hosts come first. Config "web" hides saved "Web", and saved "DB" is hidden by
  // the earlier saved "db", leaving two entries.
  auto all = again->AllHosts();
  ASSERT_EQ(2u, all.size());
  EXPECT_EQ("cfg", all[0].HostName);
  EXPECT_EQ("db.local", all[1].HostName);
  // Name lookup ignores case and returns the configuration host, not the saved one it hides.
  auto found = again->FindByName("WEB");
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->FromSSHConfig);
  EXPECT_FALSE(again->FindByName("nope"));

  auto missing = again->RemoveHost("web");  // exact case only
  ASSERT_FALSE(missing);
  EXPECT_EQ("host \"web\" not found", missing.error().Message());
  ASSERT_TRUE(again->RemoveHost("Web"));
  // A new store sees the removal on disk; "db" and "DB" remain, in their original order.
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
    // Saving with no hosts still creates the key and writes an empty host list.
    ASSERT_TRUE(s->Save());  // an empty store
    auto key = crypto::Base64Decode(ReadAll(duet + "/.hosts-key"));
    auto plain = crypto::Open(ReadAll(duet + "/hosts.dat"), *key);
    ASSERT_TRUE(plain);
    EXPECT_EQ(R"({"hosts":[]})", *plain);
    // Kept in this block so the store is gone before the good files are captured below.
    ASSERT_TRUE(s->AddHost(hostOf("a", "h", "", "", "", "secret", false)));
  }
  std::string goodKey = ReadAll(duet + "/.hosts-key");
  std::string goodData = ReadAll(duet + "/hosts.dat");

  // What cannot be used leaves the store open without saved hosts: the hosts
  // of ~/.ssh/config stay reachable and nothing is written.
  WriteAll(dir_ + "/.ssh/config", "Host cfg\n");
  // Every unavailable reason ends with this advice, and the tests below check that it appears
  // once.
  std::string moveAside = "; move it aside to start a new store";
  // For each broken state: the store still opens, the reason has the expected prefix, the config
  // host is still listed, and adding fails with that same reason. Removing fails too, and neither
  // file changes by a single byte.
  auto unusable = [&](const std::string& want) {
    auto r = NewHostStore();
    ASSERT_TRUE(r) << r.error().Message();
    std::string why = r->SavedHostsUnavailable();
    EXPECT_TRUE(why.starts_with(want)) << why;
    EXPECT_TRUE(why.ends_with(moveAside)) << why;
    ASSERT_EQ(1u, r->AllHosts().size());
    EXPECT_EQ("cfg", r->AllHosts()[0].Name);
    std::string key = ReadAll(duet + "/.hosts-key"), data = ReadAll(duet + "/hosts.dat");
    auto add = r->AddHost(hostOf("new", "h", "", "", "", "", false));
    ASSERT_FALSE(add);
    EXPECT_EQ(why, add.error().Message());
    EXPECT_FALSE(r->RemoveHost("a"));
    EXPECT_EQ(key, ReadAll(duet + "/.hosts-key"));
    EXPECT_EQ(data, ReadAll(duet + "/hosts.dat"));
  };
  std::string dataPrefix = "saved hosts unavailable: " + duet + "/hosts.dat: ";
  std::string damaged = goodData;
  // Flipping one bit of the sealed data must make decryption fail, not yield altered hosts.
  damaged[20] ^= 1;
  WriteAll(duet + "/hosts.dat", damaged);
  unusable(dataPrefix + "decrypt hosts: ");
  // Five bytes cannot even hold the sealing overhead, so this is reported before any decryption is
  // tried.
  WriteAll(duet + "/hosts.dat", "short");
  unusable(dataPrefix + "decrypt hosts: ciphertext too short");
  WriteAll(duet + "/hosts.dat", goodData);
  // A well-formed 32-byte key that is not the one the data was sealed with.
  WriteAll(duet + "/.hosts-key", crypto::Base64Encode(std::string(32, 'k')));
  unusable(dataPrefix + "decrypt hosts: ");
  // Sealed correctly with the current key but not JSON, so decryption passes and parsing fails.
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
  // Bad base64 in the key file is reported with the decoder's position, and the key is not
  // regenerated.
  WriteAll(duet + "/.hosts-key", "!!!!");
  unusable(keyPrefix + "illegal base64 data at input byte 0");
  // A valid base64 key of the wrong length; the full message is compared so the advice is seen to
  // appear only once.
  WriteAll(duet + "/.hosts-key", crypto::Base64Encode("sixteen bytes!!!"));
  unusable(keyPrefix + "holds 16 bytes, want 32" + moveAside);  // the file named once
  // A directory in place of the key file makes the read fail, and it must still be there
  // afterwards.
  Shell("rm -f '" + duet + "/.hosts-key'; mkdir '" + duet + "/.hosts-key'");
  unusable(keyPrefix + "read key: ");
  struct stat st;
  ASSERT_EQ(0, stat((duet + "/.hosts-key").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // The original key still opens the original file.
  Shell("rmdir '" + duet + "/.hosts-key'");
  // A trailing newline after the base64 key is accepted, and the original pair opens again with
  // the password intact.
  WriteAll(duet + "/.hosts-key", goodKey + "\n");
  WriteAll(duet + "/hosts.dat", goodData);
  r = NewHostStore();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ("", r->SavedHostsUnavailable());
  EXPECT_EQ("secret", r->SavedHosts()[0].Password);
}

// Both stores start empty. Each change is merged with what is on disk, so b can remove "from-a", a
// host it never loaded, and a's later add keeps b's "from-b".
TEST_F(TempHome, StoresChangedAtOnceKeepEachOthersHosts) {
  auto a = NewHostStore();
  auto b = NewHostStore();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->AddHost(hostOf("from-a", "h1", "", "", "", "", false)));
  ASSERT_TRUE(b->AddHost(hostOf("from-b", "h2", "", "", "", "", false)));
  ASSERT_TRUE(b->RemoveHost("from-a"));  // b never read it before
  ASSERT_TRUE(a->AddHost(hostOf("again-a", "h3", "", "", "", "", false)));
  // Two writers at full speed.
  auto writer = [](const std::string& prefix) {
    auto s = NewHostStore();
    // Two threads add 15 hosts each, so 30 plus "from-b" and "again-a" gives the 32 checked below.
    for (int i = 0; i < 15; i++) EXPECT_TRUE(s->AddHost(hostOf(prefix + std::to_string(i), "h", "", "", "", "", false)));
  };
  std::thread t1(writer, "x"), t2(writer, "y");
  t1.join();
  t2.join();
  auto c = NewHostStore();
  ASSERT_TRUE(c);
  EXPECT_EQ(32u, c->SavedHosts().size());
  EXPECT_EQ("from-b", c->SavedHosts()[0].Name);
  EXPECT_EQ("again-a", c->SavedHosts()[1].Name);
  // a keeps its own copy of the list until Reload reads the file again.
  ASSERT_TRUE(a->Reload());
  EXPECT_EQ(32u, a->SavedHosts().size());
}

// Names and paths holding bytes that are not valid UTF-8 must come back unchanged. A leftover
// temporary file from an earlier save is removed by the next save.
TEST_F(TempHome, StoreKeepsBytesAndCleansItsStaleTemporaries) {
  std::string duet = dir_ + "/.config/duet";
  auto s = NewHostStore();
  ASSERT_TRUE(s);
  SSHHost odd = hostOf("caf\xe9", "h\xff", "", "us\xc3", "/k/\x80id", "", false);
  odd.ProxyJump = "ann@bastion:2222,inner";
  WriteAll(duet + "/.hosts.dat.tmp-AbC123", "left by a killed save");
  ASSERT_TRUE(s->AddHost(odd));
  // After the save, no file with "tmp" in its name is left in the directory.
  EXPECT_EQ("", Shell("ls -A '" + duet + "' | grep tmp"));
  auto back = NewHostStore();
  ASSERT_TRUE(back);
  ASSERT_EQ(1u, back->SavedHosts().size());
  EXPECT_EQ(odd, back->SavedHosts()[0]);
}

TEST_F(TempHome, AuthMethodOrder) {
  std::string ssh = dir_ + "/.ssh/";
  SSHHost bare = hostOf("bare", "srv", "", "", "", "", false);
  // With no key files, no identity and no password, nothing can be offered and the call fails.
  auto none = detail::AuthMethodNames(bare);  // no default key files yet
  ASSERT_FALSE(none);
  EXPECT_EQ("no authentication methods available for host \"bare\"", none.error().Message());
  // This makes an unprotected ed25519 key, a passphrase-protected ecdsa key, a second unprotected
  // key named "identity" and an unreadable id_rsa. Only the two unprotected keys are offered,
  // id_ed25519 first.
  Shell("ssh-keygen -q -t ed25519 -N '' -f " + ssh + "id_ed25519; ssh-keygen -q -t ecdsa -N pw -f " + ssh +
        "id_ecdsa; ssh-keygen -q -t ed25519 -N '' -f " + ssh + "identity; echo junk > " + ssh + "id_rsa");
  SSHHost h = hostOf("h", "srv", "", "", "", "", false);
  auto m = detail::AuthMethodNames(h);
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ((std::vector<std::string>{"publickey " + ssh + "id_ed25519", "publickey " + ssh + "identity"}), *m);

  // An explicit identity replaces the default key list. A password adds "password" and then
  // "keyboard-interactive" after the key.
  h.IdentityFile = ssh + "identity";
  h.Password = "pw";
  m = detail::AuthMethodNames(h);
  ASSERT_TRUE(m);
  EXPECT_EQ((std::vector<std::string>{"publickey " + ssh + "identity", "password", "keyboard-interactive"}), *m);

  // A protected explicit key is skipped without falling back to the default keys, so with no
  // password nothing is left.
  h.IdentityFile = ssh + "id_ecdsa";  // protected by a passphrase: skipped, defaults not tried
  h.Password.clear();
  m = detail::AuthMethodNames(h);
  ASSERT_FALSE(m);
  EXPECT_EQ("no authentication methods available for host \"h\"", m.error().Message());
}

// A public key blob in base64 with the given type inside.
std::string blob(const std::string& type, const std::string& body) {
  // Four-byte big-endian length prefixes, as in SSH wire format: "ssh-ed25519" is 11 bytes and is
  // prefixed 00 00 00 0b.
  auto u32 = [](size_t n) { return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)}; };
  return crypto::Base64Encode(u32(type.size()) + type + u32(body.size()) + body);
}

TEST(KnownHostsTest, Matching) {
  const std::string key = blob("ssh-ed25519", "the key");
  const std::string other = blob("ssh-ed25519", "another key");
  const std::string ecdsa = blob("ecdsa-sha2-nistp256", "an ecdsa key");
  std::string salt = "0123456789abcdefghij";
  // The OpenSSH hashed-name form "|1|salt|HMAC-SHA1(salt, name)". For a port other than 22 the
  // name hashed is "[host]:port".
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
    // An empty want means the key must be accepted; otherwise the error text must contain want.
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
  // For port 2222 the "[srv]:2222" line's type comes first, then the port-less line's type. For
  // port 22 only the port-less line applies, and host x is never counted.
  EXPECT_EQ((std::vector<std::string>{"ecdsa-sha2-nistp256", "ssh-ed25519"}), detail::KnownHostKeyTypes(kh, "srv", 2222));
  EXPECT_EQ((std::vector<std::string>{"ssh-ed25519"}), detail::KnownHostKeyTypes(kh, "srv", 22));
}

TEST(CryptoTest, Base64) {
  // Lengths 0 to 6 cover every padding case, from none to "==".
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    auto back = crypto::Base64Decode(crypto::Base64Encode(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(s, *back);
  }
  EXPECT_EQ("Zm9vYg==", crypto::Base64Encode("foob"));
  // Rejected in turn: a missing "=", a character outside the alphabet, "=" inside the data, and
  // data after the padding.
  for (const char* bad : {"Zm9vYg=", "Zm9v!g==", "Zm=vYg==", "Zg==Zg=="}) EXPECT_FALSE(crypto::Base64Decode(bad)) << bad;
}

}  // namespace
}  // namespace remote

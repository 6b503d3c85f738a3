#pragma once
// SSH mode: the host list, connecting a pane to a host, browsing it, and the
// dialogs that add hosts, trust new host keys and ask for key passphrases.
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/error.h"
#include "fs/entry.h"
#include "remote/auth.h"
#include "remote/host.h"
#include "remote/hoststore.h"
#include "tui/cell.h"
#include "tui/textinput.h"
#include "ui/dialogs/dialogs.h"
#include "ui/draw/styles.h"
#include "ui/modal_kind.h"

namespace remote {
class SSHClient;
struct FileInfo;
}  // namespace remote

namespace ui {

// One connection being made on a worker thread (a connect or an add-host
// test). What it has to ask the user and its end come to the loop one
// message at a time; a passphrase answer goes back through Answer.
struct sshAttempt;
using sshAttemptPtr = std::shared_ptr<sshAttempt>;

struct sshState {
  remote::HostStore store;
  std::map<std::string, bool> connectedHosts;  // host Name -> a pane has it open
  void SetConnected(const std::string& host, bool open) { connectedHosts[host] = open; }
  // Attempts that may be waiting for a passphrase: ended at quit so that
  // no worker waits for an answer that never comes.
  std::vector<std::weak_ptr<sshAttempt>> attempts;
  void CancelAttempts();
  // The connections the running copy job uses, to tell the user when one is closed under it.
  std::vector<std::weak_ptr<remote::SSHClient>> jobClients;
  // host Name -> the directory a pane showed when it last left that host;
  // the next connection to it opens there (for this run only).
  std::map<std::string, std::string> lastDir;
};

// Opens the host store; the error is the store's.
core::Result<std::shared_ptr<sshState>> newSSHState();

constexpr char kAddHostName[] = "+ Add host";
constexpr char kHostListPath[] = "ssh://";

// One entry per host in list order, then "+ Add host"; labels line up.
std::vector<vfs::Entry> buildSSHHostEntries(const std::vector<remote::SSHHost>& hosts,
                                            const std::map<std::string, bool>& connected);
bool isRemoteAddHostEntry(const vfs::Entry& e);
// The entries of remote directory dir as the server listed them, ".." first
// unless dir is "/".
std::vector<vfs::Entry> remoteDirToEntries(const std::string& dir, const std::vector<remote::FileInfo>& files);
// A remote listing as a local one is shown: hidden entries only with
// showHidden, sorted by the pane's sort, ".." first.
void arrangeRemoteEntries(std::vector<vfs::Entry>& entries, bool showHidden, bool dirsFirst, std::string_view sortBy,
                          bool reverse);

// ---- the add-host dialog ----
constexpr int kSSHInputs = 5;
using SSHInputs = std::array<tui::TextInput, kSSHInputs>;
SSHInputs SSHConnectDialogInputs();
std::string sshDialogLabel(int i);

struct SSHConnectDialog {
  static constexpr ModalKind kKind = ModalKind::SSH;
  std::string title = "Add SSH host";
  std::string body = "Fill in the connection details.\nTab/Shift+Tab to switch fields. F1/? for help.";
  SSHInputs inputs = SSHConnectDialogInputs();
  int inputFocus = 0;
  bool showHelp = false;
  bool testingConn = false;
  sshAttemptPtr cancelTest;  // the running test; cancelling it ends the test
  void cycleInput(int d);
  std::string value(int i) const;  // sshDialogValue: the password masked
};

remote::SSHHost buildSSHHostFromDialog(const SSHConnectDialog& d);
// W is the dialog's outer width.
tui::Block renderSSHConnectModal(const SSHConnectDialog& d, int W, const Styles& s);

// A host whose key known_hosts does not list: trust it, or not.
struct HostKeyDialog : DialogText {
  static constexpr ModalKind kKind = ModalKind::SSH;
  remote::UnknownHostKey key;
  std::string hostName;                    // the host being connected
  std::optional<SSHConnectDialog> addHost;  // the add-host dialog whose test asked, to return to
};
HostKeyDialog makeHostKeyDialog(const remote::UnknownHostKey& key);

// The passphrase of an encrypted key, typed masked.
struct PassphraseDialog : InputDialog {
  static constexpr ModalKind kKind = ModalKind::SSH;
  sshAttemptPtr attempt;
  std::optional<SSHConnectDialog> addHost;  // the add-host dialog under it
};

// ---- messages ----
struct sshConnectMsg {
  std::string hostName;
  std::shared_ptr<remote::SSHClient> client;
  std::optional<core::Error> err;
  std::optional<remote::UnknownHostKey> unknownHost;
};

struct sshAddHostResultMsg {
  remote::SSHHost host;
  std::optional<core::Error> err;
  std::optional<remote::UnknownHostKey> unknownHost;
};

// A connection asks for the passphrase of a key; the attempt waits for it.
struct sshPassphraseMsg {
  remote::PassphraseRequest request;
  sshAttemptPtr attempt;
};

}  // namespace ui

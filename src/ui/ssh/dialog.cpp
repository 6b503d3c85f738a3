// The dialogs of SSH mode: adding a host after a test connection, trusting an
// unknown host key, typing a key's passphrase; and deleting saved hosts.
#include "core/format.h"
#include "core/log.h"
#include "core/path.h"
#include "core/text.h"
#include "remote/remote.h"
#include "tui/width.h"
#include "ui/draw/modal.h"
#include "ui/model.h"
#include "ui/ssh/attempt.h"

namespace ui {

// ---- the add-host dialog ----

SSHInputs SSHConnectDialogInputs() {
  // Builds the five fields, each limited to 128 characters and 40 cells wide. Only the fifth masks
  // its echo, and focus starts on the first. Indices 0–4 match sshDialogLabel and
  // buildSSHHostFromDialog.
  SSHInputs in;
  const char* placeholders[kSSHInputs] = {"my-server", "192.168.1.10", "22", "root", ""};
  for (int i = 0; i < kSSHInputs; ++i) {
    in[i].SetCharLimit(128);
    in[i].SetWidth(40);
    in[i].SetPlaceholder(placeholders[i]);
  }
  in[4].SetEchoMode(tui::EchoMode::Password, "\xE2\x80\xA2");
  in[0].Focus();
  return in;
}

std::string sshDialogLabel(int i) {
  static const char* labels[kSSHInputs] = {"Name:", "Hostname/IP:", "Port:", "User:", "Password:"};
  // An out-of-range index yields an empty label.
  return i >= 0 && i < kSSHInputs ? labels[i] : "";
}

// Values for the read-only testing screen. A non-empty password always shows the same fixed string
// whatever its length, and an empty one shows empty.
std::string SSHConnectDialog::value(int i) const {
  if (i < 0 || i >= kSSHInputs) return "";
  std::string v = inputs[i].Value();
  if (i == 4 && !v.empty()) return "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  return v;
}

void SSHConnectDialog::cycleInput(int d) {
  inputs[inputFocus].Blur();
  // The double modulo keeps the index in 0..4 for negative steps: from 0 with d = -1, (-1 % 5 + 5)
  // % 5 = 4.
  inputFocus = ((inputFocus + d) % kSSHInputs + kSSHInputs) % kSSHInputs;
  inputs[inputFocus].Focus();
}

// Every field except the password is trimmed. An empty port becomes "22", and the password is kept
// exactly as typed.
remote::SSHHost buildSSHHostFromDialog(const SSHConnectDialog& d) {
  remote::SSHHost h;
  h.Name = std::string(core::TrimSpace(d.inputs[0].Value()));
  h.HostName = std::string(core::TrimSpace(d.inputs[1].Value()));
  h.Port = std::string(core::TrimSpace(d.inputs[2].Value()));
  if (h.Port.empty()) h.Port = "22";
  h.User = std::string(core::TrimSpace(d.inputs[3].Value()));
  h.Password = d.inputs[4].Value();
  return h;
}

namespace {
constexpr char kAddHostHelp[] =
    "Fields:\n  Name        — alias for this host (required)\n  Hostname/IP — server address (required)\n"
    "  Port        — SSH port, default 22\n  User        — login username (required)\n"
    "  Password    — password for password-based auth\n\nNavigation: Tab / Shift+Tab between fields\n"
    "Confirm: Enter\nClose: Esc / q\nHelp: F1 / ?";

// Adds the token-coloured hint. A line with no token is added as plain muted text only when
// plainFallback is set.
void hintLine(std::vector<tui::Block>& lines, std::string_view hint, int B, const Colors& p, bool plainFallback) {
  if (auto b = renderModalHintTokens(hint, B, p))
    lines.push_back(std::move(*b));
  else if (plainFallback)
    lines.push_back(textLine(hint, B, sty(p.Muted, p.Panel), p));
}

// The value starts right after the label's display width with no gap, and it is left out when the
// label fills all B cells.
tui::Block labelValueLine(const std::string& label, const std::string& value, int B, const Colors& p) {
  tui::Block row = blankLine(B, p);
  tui::Block l = textLine(label, B, sty(p.Info, p.Panel, true), p);
  row.Blit(l, 0, 0);
  const int w = static_cast<int>(tui::StringWidth(label));
  if (w < B) row.Blit(textLine(value, B - w, sty(p.Text, p.Panel), p), w, 0);
  return row;
}
}  // namespace

// Three states are drawn. While testing, a read-only summary through value() and an Esc hint. With
// help on, the static help text. Otherwise, each label above its input with blank rows between
// fields.
tui::Block renderSSHConnectModal(const SSHConnectDialog& d, int W, const Styles& s) {
  const Colors& p = s.c;
  const int B = W < 9 ? 2 : W - 6;
  std::vector<tui::Block> lines;
  lines.push_back(textLine(d.title, B, sty(p.Accent, p.Panel, true), p));
  lines.push_back(blankLine(B, p));
  if (d.testingConn) {
    lines.push_back(textLine("\xE2\x8F\xB3 Testing connection...", B, sty(p.Warning, p.Panel, true), p));
    lines.push_back(blankLine(B, p));
    for (int i = 0; i < kSSHInputs; ++i) lines.push_back(labelValueLine(sshDialogLabel(i), d.value(i), B, p));
    lines.push_back(blankLine(B, p));
    hintLine(lines, "Esc to cancel", B, p, false);
  } else if (d.showHelp) {
    for (const auto& l : core::Split(kAddHostHelp, "\n")) lines.push_back(textLine(l, B, sty(p.Muted, p.Panel), p));
    lines.push_back(blankLine(B, p));
    lines.push_back(textLine("Press F1/? to close help", B, sty(p.Muted, p.Panel), p));
  } else {
    for (int i = 0; i < kSSHInputs; ++i) {
      if (i > 0) lines.push_back(blankLine(B, p));
      lines.push_back(textLine(sshDialogLabel(i), B, sty(p.Info, p.Panel, true), p));
      tui::Block row = blankLine(B, p);
      row.Blit(d.inputs[i].View(sty(p.Text, p.Panel), sty(p.Muted, p.Panel), sty(p.Panel, p.Accent)), 0, 0);
      lines.push_back(std::move(row));
    }
    lines.push_back(blankLine(B, p));
    hintLine(lines, "Enter to confirm · Esc to cancel · F1/? for help", B, p, true);
  }
  return boxModal(lines, B, p);
}

Cmd Model::handleSSHOpenAddHost() {
  if (!ssh) {
    status = "SSH not available";
    return Cmd();
  }
  core::Log("[ACTION] SSHOpenAddHost — opening add host dialog");
  // Assigning a fresh dialog replaces whatever dialog was open.
  dialog = SSHConnectDialog{};
  return Cmd();
}

// Keys are checked in a fixed order: cancel, accept, the testing lock, field cycling, the help
// toggle, and finally the raw keystroke to the focused input. The keystroke is dropped while help
// is shown.
Cmd Model::handleSSHDialogKey(SSHConnectDialog& d, Actions act, const tui::KeyMsg& raw) {
  // "q" and "?" are letters of names and passwords: typed, not keys, there.
  const bool typing = !d.testingConn && !d.showHelp;
  if (act.has(Action::Cancel) || (act.has(Action::Close) && !typing)) {
    core::Log("[MODAL] SSH connect — cancelled (Esc)");
    // The attempt is taken before closeModal replaces the dialog that holds it. Cancel then closes
    // the queue, so WaitCmd yields onCancel.
    const sshAttemptPtr test = d.testingConn ? d.cancelTest : nullptr;
    closeModal();
    if (test) {
      test->Cancel();
      busy = false;
    }
    status = "Cancelled";
    return Cmd();
  }
  // Enter is ignored while a test runs, so a second test cannot start on top of the first.
  if (act.has(Action::Accept)) return d.testingConn ? Cmd() : handleSSHAddHostConfirm();
  if (d.testingConn) return Cmd();
  if (act.has(Action::NextField)) {
    d.cycleInput(+1);
    return Cmd();
  }
  if (act.has(Action::PrevField)) {
    d.cycleInput(-1);
    return Cmd();
  }
  if (act.has(Action::FieldHelp) || (act.has(Action::FieldHelpLetter) && !typing)) {
    d.showHelp = !d.showHelp;
    return Cmd();
  }
  if (!d.showHelp) d.inputs[d.inputFocus].Update(raw);
  return Cmd();
}

// Checks the required fields and the port, marks the dialog as testing, and spawns a worker that
// connects, closes any connection it got and delivers the result. A cancelled attempt yields a
// result carrying core::Cancelled().
Cmd Model::handleSSHAddHostConfirm() {
  auto* d = std::get_if<SSHConnectDialog>(&dialog);
  if (!ssh || !d) {
    closeModal();
    status = "SSH not available";
    return Cmd();
  }
  remote::SSHHost h = buildSSHHostFromDialog(*d);
  if (h.Name.empty() || h.HostName.empty() || h.User.empty()) {
    status = "Name, Hostname/IP, and User are required";
    return Cmd();
  }
  // Limiting the port to five digits keeps std::stoi within int range. "70000" passes this check
  // but fails the range test.
  const bool digits = !h.Port.empty() && h.Port.size() <= 5 && h.Port.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::stoi(h.Port) < 1 || std::stoi(h.Port) > 65535) {
    status = "Port must be a number from 1 to 65535";
    return Cmd();
  }
  core::Log("[ACTION] SSHAddHostConfirm: testing connection to %s@%s", h.User, h.HostName);
  d->testingConn = true;
  busy = true;
  status = core::Format("Testing connection to %s@%s...", h.User, h.HostName);
  auto a = sshAttempt::Make(sshAddHostResultMsg{h, core::Cancelled(), std::nullopt});
  d->cancelTest = a;
  ssh->attempts.push_back(a);
  // The worker captures the attempt and the host by value, so it never touches the dialog.
  auto worker = [a, h] {
    auto r = remote::Connect(h, a->Options());
    sshAddHostResultMsg m{h, std::nullopt, std::nullopt};
    if (r)
      (void)(*r)->Close();  // a test connection is never kept
    else {
      m.err = r.error().Err;
      m.unknownHost = r.error().UnknownHost;
    }
    a->Deliver(std::move(m));
  };
  // The worker and the waiting command run together. The waiting command yields either the result
  // or a passphrase request.
  return Cmd::Batch({Cmd::Spawn(worker), a->WaitCmd()});
}

// Clears busy and the test state, then branches. An unknown host key opens a HostKeyDialog that
// carries the add-host dialog for later. Any other error only sets the status. Success saves the
// host and redraws the host list if the active local pane shows it. The unknown-key branch needs
// the add-host dialog to still be open; otherwise it is reported as a plain failure.
Cmd Model::handleSSHAddHostResult(const sshAddHostResultMsg& m) {
  busy = false;
  auto* d = std::get_if<SSHConnectDialog>(&dialog);
  if (d) {
    d->testingConn = false;
    d->cancelTest.reset();
  }
  if (m.err) {
    if (m.unknownHost && d && ssh) {
      HostKeyDialog k = makeHostKeyDialog(*m.unknownHost);
      k.hostName = m.host.Name;
      k.addHost = std::move(*d);
      dialog = std::move(k);
      status = "Unknown host key for " + m.unknownHost->Host;
      return Cmd();
    }
    core::Log("[ERROR] sshAddHostResultMsg: connection test failed: %v", *m.err);
    status = "Connection failed: " + m.err->Message();
    return Cmd();
  }
  core::Log("[ACTION] sshAddHostResultMsg: connection OK, saving host %q", m.host.Name);
  if (!ssh) {
    status = "SSH not available";
    return Cmd();
  }
  // The host is saved only after a successful test connection.
  if (auto st = ssh->store.AddHost(m.host); !st) {
    status = "Failed to save host: " + st.error().Message();
    return Cmd();
  }
  status = core::Format("Host %q added and verified", m.host.Name);
  if (activePane().Path == kHostListPath && !activePane().InRemote()) showHostList(activePane());
  return Cmd();
}

// ---- unknown host keys ----

HostKeyDialog makeHostKeyDialog(const remote::UnknownHostKey& key) {
  // The port is formatted as a number. The note lists the keys that handleHostKeyKey accepts.
  HostKeyDialog d;
  d.title = "Unknown host key";
  d.body = core::Format("Host:        %s\nPort:        %d\nKey type:    %s\nFingerprint: %s\n\nTrust this host and connect?",
                        key.Host, key.Port, key.KeyType, key.Fingerprint);
  d.note = "Enter / y to trust and connect, Esc / n to cancel";
  d.key = key;
  return d;
}

// Accept or Yes trusts the key; Cancel, No or Close refuses it; other keys are ignored. If a key
// maps to both sides, it is treated as a refusal. d is moved out first because assigning dialog
// destroys the object d refers to.
Cmd Model::handleHostKeyKey(HostKeyDialog& d, Actions act) {
  const bool yes = act.has(Action::Accept) || act.has(Action::Yes);
  const bool no = act.has(Action::Cancel) || act.has(Action::No) || act.has(Action::Close);
  if (!yes && !no) return Cmd();
  HostKeyDialog taken = std::move(d);
  if (taken.addHost)
    dialog = std::move(*taken.addHost);
  else
    closeModal();
  if (no) {
    core::Log("[MODAL] Unknown host key — refused: host=%s fingerprint=%s", taken.key.Host, taken.key.Fingerprint);
    status = "Cancelled";
    return Cmd();
  }
  core::Log("[MODAL] Unknown host key — trusted: host=%s port=%d type=%s fingerprint=%s", taken.key.Host,
            taken.key.Port, taken.key.KeyType, taken.key.Fingerprint);
  if (auto st = remote::TrustHost(taken.key); !st) {
    status = st.error().Message();
    return Cmd();
  }
  // The add-host dialog is back, so the same fields are tested again now that the key is trusted.
  // Otherwise the saved host is looked up by name and connected.
  if (std::holds_alternative<SSHConnectDialog>(dialog)) return handleSSHAddHostConfirm();
  if (!ssh) {
    status = "SSH not available";
    return Cmd();
  }
  auto h = ssh->store.FindByName(taken.hostName);
  if (!h) {
    status = core::Format("Host %q not found in config", taken.hostName);
    return Cmd();
  }
  return connectSSHHost(*h);
}

// ---- key passphrases ----

Cmd Model::handleSSHPassphrase(const sshPassphraseMsg& m) {
  // next is built first so the attempt keeps being read on both branches. Answering nothing lets
  // the waiting worker go on without this key.
  const Cmd next = m.attempt->WaitCmd();
  auto* add = std::get_if<SSHConnectDialog>(&dialog);
  if (modalKind() != ModalKind::None && !add) {
    // Another dialog is in use: this key is skipped rather than that dialog lost.
    m.attempt->Answer(std::nullopt);
    status = "Skipped key " + m.request.KeyFile + ": another dialog is open";
    return next;
  }
  PassphraseDialog d;
  d.title = "Passphrase for " + m.request.KeyFile;
  std::string prompt(core::TrimSpace(m.request.Prompt));
  // A trailing colon is dropped. The key path inside the prompt is then replaced by its base name,
  // so ".../id_a" becomes "id_a".
  if (prompt.ends_with(":")) prompt.pop_back();
  // The title names the key file in full; said again in the prompt, a long
  // path pushes the rest of the line out of an 80-column dialog.
  if (const auto& f = m.request.KeyFile; !f.empty())
    if (size_t at = prompt.find(f); at != std::string::npos) prompt.replace(at, f.size(), core::path::Base(f));
  d.body = prompt;
  d.note = "Enter to confirm, Esc to skip this key";
  d.input.SetCharLimit(1024);
  d.input.SetWidth(42);
  d.input.SetEchoMode(tui::EchoMode::Password, "\xE2\x80\xA2");
  d.input.Focus();
  d.attempt = m.attempt;
  if (add) d.addHost = std::move(*add);
  dialog = std::move(d);
  status = "Passphrase needed for " + m.request.KeyFile;
  return next;
}

// Any key other than Dismiss or Accept edits the input. Accept sends the typed value, even an
// empty one, and Dismiss sends nothing. The attempt and file name are copied before the dialog is
// replaced. The file name comes from the title by removing the prefix handleSSHPassphrase put
// there.
Cmd Model::handlePassphraseKey(PassphraseDialog& d, Actions act, const tui::KeyMsg& raw) {
  if (!act.has(Action::Dismiss) && !act.has(Action::Accept)) {
    d.input.Update(raw);
    return Cmd();
  }
  std::optional<std::string> answer;
  if (act.has(Action::Accept)) answer = d.input.Value();
  d.input.Reset();
  sshAttemptPtr a = d.attempt;
  const std::string file = d.title.substr(std::string("Passphrase for ").size());
  if (d.addHost)
    dialog = std::move(*d.addHost);
  else
    closeModal();
  core::Log("[MODAL] Passphrase — %s for key %s", answer ? "answered" : "skipped", file);
  status = answer ? "Checking passphrase..." : "Skipped key " + file;
  // The worker is released only after the dialog state is restored.
  a->Answer(std::move(answer));
  return Cmd();
}

// ---- deleting saved hosts ----

Cmd Model::handleSSHHostDelete() {
  // Only opens a ConfirmDialog with a pending HostDelete operation; nothing is removed here. Hosts
  // that come from the SSH config are refused.
  if (!ssh) {
    status = "SSH not available";
    return Cmd();
  }
  auto e = activePane().Selected();
  if (!e) {
    status = "Nothing to delete";
    return Cmd();
  }
  std::string name = e->RemoteHostName;
  // The name comes from the entry's RemoteHostName, falling back to its path.
  if (name.empty()) name = e->Path.starts_with(kHostListPath) ? e->Path.substr(6) : e->Path;
  auto h = ssh->store.FindByName(name);
  if (!h) {
    status = core::Format("Host %q not found", name);
    return Cmd();
  }
  if (h->FromSSHConfig) {
    core::Log("[SKIP] SSH host delete: %q is from ~/.ssh/config (read-only)", name);
    status = core::Format("Host %q is from SSH config and cannot be deleted", name);
    return Cmd();
  }
  std::string addr = h->HostName;
  // The port is appended only when it is set and not the default, as in "host:2222".
  if (!h->Port.empty() && h->Port != "22") addr = core::Format("%s:%s", h->HostName, h->Port);
  ConfirmDialog d;
  d.title = core::Format("Delete host %q?", name);
  d.body = core::Format("Name:     %s\nAddress:  %s\nUser:     %s\n\nThis will remove the host from saved list.", name,
                        addr, h->User.empty() ? "(default)" : h->User);
  // The same marker that renderGenericModal expands into its Enter/Esc sentence.
  d.note = "confirm-actions";
  PendingOperation op;
  op.kind = FileOp::HostDelete;
  op.sourcePaths = {name};
  d.pending = std::move(op);
  dialog = std::move(d);
  return Cmd();
}

// Removes the host from the store and from connectedHosts, redraws the host list if the active
// local pane shows it, and returns a preview reload.
Cmd Model::executeSSHHostDelete(const std::string& name) {
  if (!ssh) {
    status = "SSH not available";
    return Cmd();
  }
  core::Log("[ACTION] SSH host delete: removing host %q", name);
  if (auto st = ssh->store.RemoveHost(name); !st) {
    status = "Failed to delete host: " + st.error().Message();
    return Cmd();
  }
  status = core::Format("Host %q deleted", name);
  ssh->connectedHosts.erase(name);
  if (activePane().Path == kHostListPath && !activePane().InRemote()) showHostList(activePane());
  return loadPreviewCmd();
}

}  // namespace ui

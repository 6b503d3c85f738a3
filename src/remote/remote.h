#pragma once
// Everything the rest of the program uses from the remote layer.
#include "remote/auth.h"       // ConnectOptions, passphrase prompt, UnknownHostKey, TrustHost
#include "remote/client.h"     // Connect, SSHClient, FileInfo, transfers, ShellQuote
#include "remote/host.h"       // SSHHost
#include "remote/hoststore.h"  // NewHostStore, HostStore
#include "remote/sshconfig.h"  // ParseSSHConfig

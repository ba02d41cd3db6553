#pragma once

#include "files/backends/SFTPEngine.h"

// The FTP and FTPS test: the steps of FileServerEngine with the certificate's trust texts and
// the detail "unencrypted" (stored security "plain") or "TLS".
class FTPEngine final : public FileServerEngine {
public:
    FTPEngine() : FileServerEngine(ConnectionKind::ftp) {}
};

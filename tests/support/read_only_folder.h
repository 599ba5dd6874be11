#pragma once

#include <QFile>
#include <QString>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// Makes a folder read-only for as long as it lives, for this process too when it runs as root: root passes
// every permission check through CAP_DAC_OVERRIDE, so the capability leaves the effective set of the calling
// thread, and of the threads it starts from now on (a download's worker), until the folder is given back.
class ReadOnlyFolder final {
public:
    explicit ReadOnlyFolder(const QString& path) : path(path), mode(QFile::permissions(path)) {
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                        QFile::ReadOther | QFile::ExeOther);
        if (syscall(SYS_capget, &header, caps) == 0) {
            const auto kept = caps[0];
            caps[0].effective &= ~(1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH);
            dropped = syscall(SYS_capset, &header, caps) == 0;
            caps[0] = kept;
        }
    }
    ~ReadOnlyFolder() {
        if (dropped)
            syscall(SYS_capset, &header, caps);
        QFile::setPermissions(path, mode);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

private:
    QString path;
    QFile::Permissions mode;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
    bool dropped = false;
};

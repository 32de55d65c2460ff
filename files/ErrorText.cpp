/*
 * Maps errno values to fixed Italian phrases, worded to follow a caller's own words, as failed()
 * in FileCopy.cpp joins them after a colon.
 */
#include "files/ErrorText.h"

#include <cerrno>
#include <cstring>

namespace kepo {

// Takes the value as an argument and does not read errno, which a close() on the way out may have
// changed; callers save it first.
QString error_text(int err)
{
    switch (err) {
    case ENOENT: return QStringLiteral("il file o la cartella non esiste");
    case EEXIST: return QStringLiteral("esiste già un file con questo nome");
    case ENOTEMPTY: return QStringLiteral("la cartella non è vuota");
    case EACCES: return QStringLiteral("permesso negato");
    case EPERM: return QStringLiteral("operazione non permessa");
    case EROFS: return QStringLiteral("file system in sola lettura");
    case ENOSPC: return QStringLiteral("spazio su disco esaurito");
    case EDQUOT: return QStringLiteral("quota disco superata");
    case EISDIR: return QStringLiteral("è una cartella, non un file");
    // What open_regular_file reports for a FIFO, a device or a socket.
    case EINVAL: return QStringLiteral("non è un file normale");
    case ENOTDIR: return QStringLiteral("un elemento del percorso non è una cartella");
    case ENAMETOOLONG: return QStringLiteral("nome troppo lungo");
    case ELOOP: return QStringLiteral("troppi collegamenti simbolici nel percorso");
    case EIO: return QStringLiteral("errore di lettura o scrittura sul disco");
    case EBUSY: return QStringLiteral("il file o la cartella è in uso");
    case ETXTBSY: return QStringLiteral("il file è in uso da un programma");
    case EXDEV: return QStringLiteral("il file si trova su un altro file system");
    case EMLINK: return QStringLiteral("troppi collegamenti al file");
    case EFBIG: return QStringLiteral("file troppo grande");
    // The limit of the process and that of the whole system share one wording.
    case EMFILE:
    case ENFILE: return QStringLiteral("troppi file aperti");
    case ENOMEM: return QStringLiteral("memoria insufficiente");
    case ESTALE: return QStringLiteral("il file non è più raggiungibile sul file system di rete");
    default:
        // The number is filled in before the text, so a percent sign in the system's words is not
        // taken for a place to fill. strerror answers in the locale's encoding, hence
        // fromLocal8Bit.
        return QStringLiteral("errore di sistema %1 (%2)").arg(err).arg(QString::fromLocal8Bit(std::strerror(err)));
    }
}

} // namespace kepo

#pragma once

#include <QString>
#include <QStringList>

// The address book file: one "address:description" entry per line, UTF-8.

// Larger files are not address books; refusing them keeps start-up quick.
// Saving keeps to the same limit, so every book we write loads again.
constexpr qint64 TamanhoMaximoEnderecos = 4 * 1024 * 1024;

// A missing file gives an empty list. False, with XErro in Portuguese, when
// the file exists but cannot be used (unreadable, a directory, a FIFO or a
// device, not UTF-8, too large); XLista is then left untouched.
// Byte order marks at its start and carriage returns at line ends are
// dropped, so saving what was loaded and loading it again gives the same list.
bool CarregarEnderecos(const QString &XArquivo, QStringList &XLista, QString &XErro);

// Replaces the file through a temporary one, so a failed save keeps the old
// file, and keeps its owner and mode. Refused when the book would pass TamanhoMaximoEnderecos, or when the
// name leads to something other than a regular file.
bool SalvarEnderecos(const QString &XArquivo, const QStringList &XLista, QString &XErro);

// What XArquivo holds now (another window may have saved since), without
// the entries this window removed since XBase and with those it added.
// Letter case does not make two entries.
QStringList MesclarEnderecos(const QStringList &XArquivo, const QStringList &XBase, const QStringList &XNossa);

// Saves XNossa merged with what the file holds at this moment, under a lock
// that every window on the folder takes (XArquivo + ".trava"), so two
// windows adding entries both keep them. XBase is the book as this window
// last read or wrote it; on success XBase and XNossa become what was written.
// A file that cannot be read back is not replaced.
bool SalvarEnderecosMesclando(const QString &XArquivo, QStringList &XBase, QStringList &XNossa, QString &XErro);

QString EntradaEndereco(const QString &XEndereco, const QString &XDescricao);
bool ContemEntrada(const QStringList &XLista, const QString &XEntrada);

// "[fd00::1]:description" for an IPv6 address, "address:description" else.
// Splits "[address]:" or at the first ":"; false (and nothing set) when there is none.
bool SepararEntrada(const QString &XTexto, QString &XEndereco, QString &XDescricao);

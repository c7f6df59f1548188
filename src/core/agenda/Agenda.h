#pragma once

#include <QString>
#include <QStringList>

// A window's address book: the entries its address list offers, kept in
// Enderecos.txt, which every window on the folder shares. A save writes what
// this window changed onto what the file holds then, so what another window
// saved meanwhile stays, and what was removed here or there stays removed.
class TAgenda {
public:
    TAgenda() = default;
    explicit TAgenda(const QString &XArquivo) : FArquivo(XArquivo) {}

    // Reads the file; a missing one is an empty book. False, with why in
    // XErro, when it is there but cannot be used: the book is then never
    // written, since a save would wipe what the file holds.
    bool Carregar(QString &XErro);

    const QStringList &Entradas() const { return FEntradas; }
    bool Gravavel() const { return FGravar; }

    // "XEndereco:XDescricao", unless the book has it in any letter case or
    // XEndereco is no address or host name (it would be a broken entry); an
    // IPv6 address or a name goes in its one spelling. True when added.
    bool Acrescentar(const QString &XEndereco, const QString &XDescricao);
    // XEntrada, in any letter case. True when it was there.
    bool Remover(const QString &XEntrada);

    // Writes the book merged with what the file holds now; entries another
    // window saved meanwhile join the list. An unchanged book is not
    // written: a run as root would take the file from its owner, and a book
    // never loaded would appear empty. False, with why in XErro, when the
    // write failed; the list then stays as it is.
    bool Salvar(QString &XErro);

private:
    QString FArquivo;
    QStringList FEntradas;
    QStringList FGravadas; // as the file was read or last written
    bool FGravar = true;
};

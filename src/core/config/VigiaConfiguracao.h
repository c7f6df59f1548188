#pragma once

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <sys/types.h>

// Velmora.ini of a folder, watched for what others write there: another
// window on the folder saving its settings, or the user editing the file
// by hand. Each window owns one and reads the settings again when it says
// so. A save replaces the file by a rename, so its folder is watched too.
class TVigiaConfiguracao : public QObject {
    Q_OBJECT
public:
    explicit TVigiaConfiguracao(const QString &XDiretorio, QObject *XPai = nullptr);

    const QString &Arquivo() const { return FArquivo; }

    // Changes come in bursts (a save is a new file and a rename; an editor
    // may write twice): they are looked at together, this long after the
    // first.
    static constexpr int EsperaMs = 100;

signals:
    // The file holds something else than it did when last looked at (or
    // came, or is gone): read it again. A save of this process through
    // GravarConfiguracao is not said: whoever saved applies it.
    void Mudou();

private:
    // Which file the name stands for. The content is read at every look:
    // times are too coarse to tell two quick writes in place apart.
    struct TIdentidade {
        bool FExiste = false;
        dev_t FDispositivo = 0;
        ino_t FInode = 0;
        bool operator==(const TIdentidade &) const = default;
    };
    TIdentidade Identidade() const;
    void Vigiar(bool XExiste);
    void Conferir();

    QString FArquivo;
    QFileSystemWatcher FVigia;
    QTimer FEspera;
    TIdentidade FVisto;
    QByteArray FConteudo;
};

// The address book reader, with a save and load round trip: after one load,
// what is saved loads as the same list, and saving that gives the same bytes.
#include "core/agenda/Enderecos.h"
#include "Verificar.h"

#include <QByteArrayView>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

namespace {

std::unique_ptr<QTemporaryDir> GDir;

QByteArray Ler(const QString &XArquivo)
{
    QFile TmpArq(XArquivo);
    VERIFICAR(TmpArq.open(QIODevice::ReadOnly));
    return TmpArq.readAll();
}

void Gravar(const QString &XArquivo, const QByteArray &XBytes)
{
    QFile TmpArq(XArquivo);
    VERIFICAR(TmpArq.open(QIODevice::WriteOnly | QIODevice::Truncate));
    VERIFICAR(TmpArq.write(XBytes) == XBytes.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    GDir = std::make_unique<QTemporaryDir>();
    VERIFICAR(GDir->isValid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *XDados, size_t XTam)
{
    const QByteArray TmpBytes(reinterpret_cast<const char *>(XDados), qsizetype(XTam));
    const QString TmpArquivo = GDir->filePath(QStringLiteral("Enderecos.txt"));
    const QString TmpCopia = GDir->filePath(QStringLiteral("Copia.txt"));
    Gravar(TmpArquivo, TmpBytes);

    QStringList TmpLista{QStringLiteral("intacta")};
    QString TmpErro;
    if (!CarregarEnderecos(TmpArquivo, TmpLista, TmpErro)) {
        // A small file is refused only for not being UTF-8, and then nothing changes.
        VERIFICAR(!QByteArrayView(TmpBytes).isValidUtf8());
        VERIFICAR(TmpLista == QStringList{QStringLiteral("intacta")});
        VERIFICAR(TmpErro.contains(QStringLiteral("Enderecos.txt")));
        return 0;
    }
    // One entry per line end, and one for a last line without it; the
    // byte order marks at the start are no entry.
    QByteArrayView TmpResto(TmpBytes);
    while (TmpResto.startsWith("\xEF\xBB\xBF"))
        TmpResto = TmpResto.sliced(3);
    const qsizetype TmpLinhas = TmpResto.count('\n') + (!TmpResto.isEmpty() && !TmpResto.endsWith('\n') ? 1 : 0);
    VERIFICAR(TmpLista.size() == TmpLinhas);
    for (const QString &TmpEntrada : TmpLista)
        VERIFICAR(!TmpEntrada.contains(u'\n') && !TmpEntrada.endsWith(u'\r'));

    VERIFICAR(SalvarEnderecos(TmpCopia, TmpLista, TmpErro));
    const QByteArray TmpSalvo = Ler(TmpCopia);
    VERIFICAR(TmpSalvo.size() <= TamanhoMaximoEnderecos);
    QStringList TmpRelida;
    VERIFICAR(CarregarEnderecos(TmpCopia, TmpRelida, TmpErro));
    VERIFICAR(TmpRelida == TmpLista);
    VERIFICAR(SalvarEnderecos(TmpCopia, TmpRelida, TmpErro));
    VERIFICAR(Ler(TmpCopia) == TmpSalvo);
    return 0;
}

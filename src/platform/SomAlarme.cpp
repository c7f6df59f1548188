#include "platform/SomAlarme.h"

#include <QFileInfo>

#include <canberra.h>

namespace {

// One id for every alarm, so that a new one can cancel the one still sounding.
constexpr uint32_t CIdAlarme = 1;

} // namespace

TSomAlarme::~TSomAlarme()
{
    Fechar();
}

bool TSomAlarme::Abrir()
{
    if (FContexto)
        return true;
    if (ca_context_create(&FContexto) != CA_SUCCESS) {
        FContexto = nullptr;
        return false;
    }
    ca_context_change_props(FContexto, CA_PROP_APPLICATION_NAME, "Velmora", CA_PROP_APPLICATION_ID,
                            "velmora", nullptr);
    return true;
}

void TSomAlarme::Fechar()
{
    if (FContexto)
        ca_context_destroy(FContexto);
    FContexto = nullptr;
}

bool TSomAlarme::Tocar(const QString &XArquivo)
{
    const QFileInfo TmpInfo(XArquivo);
    if (!TmpInfo.isFile())
        return true;
    const QByteArray TmpCaminho = QFile::encodeName(TmpInfo.absoluteFilePath());

    // Twice at most: a context whose sound server went away (restarted,
    // logged out and in) is dropped and made afresh.
    int TmpErro = CA_ERROR_STATE;
    for (int TmpVez = 0; TmpVez < 2; ++TmpVez) {
        if (!Abrir())
            return false;
        ca_context_cancel(FContexto, CIdAlarme);
        // Never cached in the server: a file replaced under the same name
        // plays as it now is.
        TmpErro = ca_context_play(FContexto, CIdAlarme, CA_PROP_MEDIA_FILENAME, TmpCaminho.constData(),
                                  CA_PROP_MEDIA_ROLE, "event", CA_PROP_EVENT_DESCRIPTION, "Perda de conexão",
                                  CA_PROP_CANBERRA_CACHE_CONTROL, "never", nullptr);
        if (TmpErro != CA_ERROR_DISCONNECTED && TmpErro != CA_ERROR_STATE)
            break;
        Fechar();
    }
    switch (TmpErro) {
    case CA_SUCCESS:
    // The file's faults, not the server's.
    case CA_ERROR_NOTFOUND:
    case CA_ERROR_CORRUPT:
    case CA_ERROR_NOTSUPPORTED:
    case CA_ERROR_TOOBIG:
    case CA_ERROR_IO:
    case CA_ERROR_CANCELED:
        return true;
    default:
        return false;
    }
}

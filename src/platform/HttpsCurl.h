#pragma once

#include "core/Servicos.h"

#include <string>

// HTTPS through libcurl, opened at the first request (CurlSobDemanda.cpp).
class THttpsCurl : public IHttps {
public:
    TTelegramSender::TDesfecho Requisitar(const TPedidoHttps &XPedido, std::string &XResposta, long &XStatus,
                                          std::string *XErro) override;
    bool Disponivel(std::string *XErro) override;
    bool UrlValida(const std::string &XUrl) override;
    std::string CaPadrao() override;
    void Acordar() override;
};

THttpsCurl &HttpsCurl();

// Whether libcurl could be opened; XErro gets the loader's words when not.
bool CurlCarregado(std::string *XErro = nullptr);

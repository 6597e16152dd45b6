/*
 * Declares the Qt WebEngine handler that keeps the asset source and the origin its requests are
 * checked against.
 */
#pragma once
// Serves the program's own origin from the embedded assets.

#include <QWebEngineUrlSchemeHandler>
#include <string>

#include "context/context.hpp"

namespace solvari::shell {

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  public:
    AppSchemeHandler(const context::AssetProvider& assets, std::string origin, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), assets_(assets), origin_(std::move(origin)) {}

    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    // Held by reference, so the provider must outlive this handler; the origin is a copy of its
    // own.
    const context::AssetProvider& assets_;
    std::string origin_;
};

}  // namespace solvari::shell

/*
 * Keeps one base address per provider, copied from the built-in table and replaceable one at a
 * time; each lookup indexes the array by the provider's enum value.
 */
#include "distill/endpoints.h"

namespace tallowen {

Endpoints::Endpoints() {
    for (std::size_t i = 0; i < base_urls_.size(); ++i) base_urls_[i] = PROVIDER_BASE_URLS[i];
}

std::string_view Endpoints::base_url(Provider provider) const {
    return base_urls_[static_cast<std::size_t>(provider)];
}

std::string Endpoints::ollama_root() const {
    std::string_view base = base_url(Provider::ollama);
    if (base.ends_with("/v1")) base.remove_suffix(3);
    return std::string(base);
}

Endpoints& Endpoints::set(Provider provider, std::string base_url) {
    base_urls_[static_cast<std::size_t>(provider)] = std::move(base_url);
    return *this;
}

}  // namespace tallowen

#include "distill/endpoints.h"

namespace tallowen {

Endpoints::Endpoints() {
    for (std::size_t i = 0; i < base_urls_.size(); ++i) base_urls_[i] = PROVIDER_BASE_URLS[i];
}

std::string_view Endpoints::base_url(Provider provider) const {
    return base_urls_[static_cast<std::size_t>(provider)];
}

Endpoints& Endpoints::set(Provider provider, std::string base_url) {
    base_urls_[static_cast<std::size_t>(provider)] = std::move(base_url);
    return *this;
}

}  // namespace tallowen

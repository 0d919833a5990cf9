/*
 * Fixes the site's host name at compile time: VELLASTRA_SITE_HOST, or a default.
 */
#include "core/link/link_config.h"

#ifndef VELLASTRA_SITE_HOST
#define VELLASTRA_SITE_HOST "vellastra.example"
#endif

namespace vellastra {

const std::string siteHost = VELLASTRA_SITE_HOST;

}  // namespace vellastra

#include "url/url.hpp"

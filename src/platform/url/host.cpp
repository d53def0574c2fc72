// FIXME: placeholder until the parser lands.
#include "platform/url/url.h"

#include "viewfixture.h"

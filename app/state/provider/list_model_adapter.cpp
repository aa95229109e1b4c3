#include "app/state/provider/list_model_adapter.h"

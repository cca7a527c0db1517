// The whole layout toolkit in one include.
#pragma once

#include "dezize_riv/base_layout.h"
#include "dezize_riv/calculator.h"
#include "dezize_riv/constraints_target.h"
#include "dezize_riv/dezize_riv.h"
#include "dezize_riv/layer_helpers.h"
#include "dezize_riv/legacy.h"
#include "dezize_riv/loader.h"
#include "dezize_riv/menu_layout.h"
#include "dezize_riv/navigation.h"
#include "dezize_riv/parent.h"
#include "dezize_riv/tab_view_helpers.h"
#include "dezize_riv/table_helpers.h"
#include "dezize_riv/tree_layout.h"
#include "dezize_riv/view_layout.h"
#include "dezize_riv/window_layout.h"

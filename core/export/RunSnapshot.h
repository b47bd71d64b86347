// The run's own copy of its owner's five groups, taken on the owner's thread
// when the worker starts: fresh groups on a memory-only copy of the
// preferences, given the owner's options through their archives, so nothing
// the owner does to its groups during the run reaches the worker. A group
// whose archive does not come back keeps the owner's options object.
#pragma once

#include "core/owner/HKOwner.h"
#include "core/owner/SettingsContext.h"
#include "core/settings/SettingsGroups.h"

namespace bv {

SettingsGroups snapshotGroups(DataSourceProtocol& owner, const SettingsContext& program);

}  // namespace bv

#pragma once

#include "library/store/EntityDescription.h"

// Each persistent class names its stored properties once, in schema order, as a list macro
// that calls X(name, maker, arguments...) per property; maker is one of PropertyDescription's
// makers (uuid, text, integer, toOne, ...) and the arguments are what it takes after the name.
// The class's property indexes and its entity description both come from that one list, so
// the two cannot fall out of step:
//
//   #define ORVEL_TAG_PROPERTIES(X) X(id, uuid) X(name, text) X(colorIndex, integer, 0)
//   enum Property : int { ORVEL_TAG_PROPERTIES(ORVEL_PROPERTY_INDEX) };           // in the class
//   {ORVEL_TAG_PROPERTIES(ORVEL_PROPERTY_DESCRIPTION)}                             // its description
#define ORVEL_PROPERTY_INDEX(name, ...) P_##name,
#define ORVEL_PROPERTY_DESCRIPTION(name, maker, ...)                                                                   \
    PropertyDescription::maker(QStringLiteral(#name) __VA_OPT__(, ) __VA_ARGS__),

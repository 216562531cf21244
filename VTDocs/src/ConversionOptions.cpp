#include "VTDocs/ConversionOptions.h"

const ConversionOptions& ConversionOptions::defaults() {
    static const ConversionOptions value;
    return value;
}

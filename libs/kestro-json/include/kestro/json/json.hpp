#pragma once

// Everything of kestro-json: values, the readers, the writer, records and the text helpers.

#include "kestro/json/error.hpp"
#include "kestro/json/reader.hpp"
#include "kestro/json/record.hpp"
#include "kestro/json/text.hpp"
#include "kestro/json/value.hpp"
#include "kestro/json/writer.hpp"

#pragma once
// The members of a web-API parameter node, found in one pass over it: for readers that test,
// check and read many nodes one after the other (the composition index), so that each node's
// members are walked once rather than once per question.
#include <string_view>

#include "json/json_tree.hpp"
#include "resparam/param.hpp"

namespace tamrix::resparam {

// The last member of each name (none where the node has no such member).
struct ParamNodeMembers {
  json::Node valuetype, value, options, index, view, min, max, id, palette;
  bool string_valuetype = false;  // some "valuetype" member is a text
};

ParamNodeMembers param_node_members(json::Node node);

// read_param of the node whose members these are.
void read_param(const ParamNodeMembers& m, std::string_view label, Param& p);

}  // namespace tamrix::resparam

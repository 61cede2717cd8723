// Standard tests (`x is odd`, `x is defined`, ...).

#include <algorithm>
#include <cmath>

#include "jinja/ast.hpp"
#include "jinja/builtin_util.hpp"
#include "jinja/builtins.hpp"
#include "jinja/ops.hpp"
#include "jinja/try.hpp"
#include "jinja/unicode.hpp"
#include "jinja/value_impl.hpp"

namespace jinja::detail {

namespace {

using Result = std::expected<Value, Error>;

// A test taking only the value.
template <class F>
Builtin unary(std::string_view name, F f) {
  return [name, f](Ctx&, const CallArgs& args) -> Result {
    JINJA_TRY(a, bind_args(name, args, {"value"}, 1));
    return Value(f(*a[0]));
  };
}

// A test comparing the value with one other.
Builtin comparison(std::string_view name, CmpOp op) {
  return [name, op](Ctx& ctx, const CallArgs& args) -> Result {
    JINJA_TRY(a, bind_args(name, args, {"value", "other"}, 2));
    const Value& x = *a[0];
    const Value& y = *a[1];
    switch (op) {
      case CmpOp::eq: {
        JINJA_TRY(r, equals(x, y, ctx.strict()));
        return Value(r);
      }
      case CmpOp::ne: {
        JINJA_TRY(r, equals(x, y, ctx.strict()));
        return Value(!r);
      }
      case CmpOp::in: {
        JINJA_TRY(r, contains(y, x, ctx.strict()));
        return Value(r);
      }
      default: {
        JINJA_TRY(c, compare(x, y));
        bool r = op == CmpOp::lt   ? c < 0
                 : op == CmpOp::le ? c <= 0
                 : op == CmpOp::gt ? c > 0
                                   : c >= 0;
        return Value(r);
      }
    }
  };
}

std::expected<Value, Error> modulo(const Value& v, const Value& n) {
  if (v.is_string())
    return std::unexpected(invalid("not all arguments converted during string formatting"));
  return arithmetic(Arith::mod, v, n, false);
}

Result parity(const CallArgs& args, std::string_view name, bool want_odd) {
  JINJA_TRY(a, bind_args(name, args, {"value"}, 1));
  JINJA_TRY(r, modulo(*a[0], Value(std::int64_t{2})));
  return Value(equal_values(r, Value(std::int64_t{want_odd ? 1 : 0})));
}

bool sameas(const Value& x, const Value& y) {
  if (x.kind() != y.kind()) return false;
  switch (x.kind()) {
    case ValueKind::none:
      return true;
    case ValueKind::boolean:
      return x.as_bool() == y.as_bool();
    case ValueKind::integer:
      return x.as_int() == y.as_int() && x.as_int() >= -5 && x.as_int() <= 256;
    case ValueKind::string:
    case ValueKind::safe_string:
      return x.as_string() == y.as_string();
    default:
      return x.payload() != nullptr && x.payload() == y.payload();
  }
}

}  // namespace

void register_tests(BuiltinTable& t) {
  t["defined"] = unary("defined", [](const Value& v) { return !v.is_undefined(); });
  t["undefined"] = unary("undefined", [](const Value& v) { return v.is_undefined(); });
  t["none"] = unary("none", [](const Value& v) { return v.is_none(); });
  t["boolean"] = unary("boolean", [](const Value& v) { return v.is_bool(); });
  t["false"] = unary("false", [](const Value& v) { return v.is_bool() && !v.as_bool(); });
  t["true"] = unary("true", [](const Value& v) { return v.is_bool() && v.as_bool(); });
  t["integer"] = unary("integer", [](const Value& v) { return v.is_int(); });
  t["float"] = unary("float", [](const Value& v) { return v.is_double(); });
  t["number"] = unary("number", [](const Value& v) { return v.is_number() || v.is_bool(); });
  t["string"] = unary("string", [](const Value& v) { return v.is_string(); });
  t["mapping"] = unary("mapping", [](const Value& v) { return v.is_map() && !is_namespace(v); });
  t["sequence"] = unary("sequence", [](const Value& v) {
    return v.is_string() || v.is_list() || (v.is_map() && !is_namespace(v));
  });
  t["iterable"] = unary("iterable", [](const Value& v) {
    return v.is_string() || v.is_list() || (v.is_map() && !is_namespace(v));
  });
  t["callable"] = unary("callable", [](const Value& v) { return v.is_callable(); });
  t["escaped"] = unary("escaped", [](const Value& v) { return v.is_safe(); });
  t["lower"] = unary("lower", [](const Value& v) { return is_lower(v.to_string()); });
  t["upper"] = unary("upper", [](const Value& v) { return is_upper(v.to_string()); });
  t["odd"] = [](Ctx&, const CallArgs& a) { return parity(a, "odd", true); };
  t["even"] = [](Ctx&, const CallArgs& a) { return parity(a, "even", false); };
  t["divisibleby"] = [](Ctx&, const CallArgs& args) -> Result {
    JINJA_TRY(a, bind_args("divisibleby", args, {"value", "num"}, 2));
    JINJA_TRY(r, modulo(*a[0], *a[1]));
    JINJA_TRY(nonzero, truthy(r, true));
    return Value(!nonzero);
  };
  t["sameas"] = [](Ctx&, const CallArgs& args) -> Result {
    JINJA_TRY(a, bind_args("sameas", args, {"value", "other"}, 2));
    return Value(sameas(*a[0], *a[1]));
  };
  t["filter"] = [](Ctx& ctx, const CallArgs& args) -> Result {
    JINJA_TRY(a, bind_args("filter", args, {"value"}, 1));
    if (a[0]->is_map() || (a[0]->is_list() && !is_tuple(*a[0])))
      return std::unexpected(invalid("unhashable type: " + std::string(type_name(*a[0]))));
    return Value(a[0]->is_string() && ctx.has_filter(a[0]->as_string()));
  };
  t["test"] = [](Ctx& ctx, const CallArgs& args) -> Result {
    JINJA_TRY(a, bind_args("test", args, {"value"}, 1));
    if (a[0]->is_map() || (a[0]->is_list() && !is_tuple(*a[0])))
      return std::unexpected(invalid("unhashable type: " + std::string(type_name(*a[0]))));
    return Value(a[0]->is_string() && ctx.has_test(a[0]->as_string()));
  };
  for (const char* n : {"eq", "equalto", "=="}) t[n] = comparison(n, CmpOp::eq);
  for (const char* n : {"ne", "!="}) t[n] = comparison(n, CmpOp::ne);
  for (const char* n : {"lt", "lessthan", "<"}) t[n] = comparison(n, CmpOp::lt);
  for (const char* n : {"le", "<="}) t[n] = comparison(n, CmpOp::le);
  for (const char* n : {"gt", "greaterthan", ">"}) t[n] = comparison(n, CmpOp::gt);
  for (const char* n : {"ge", ">="}) t[n] = comparison(n, CmpOp::ge);
  t["in"] = comparison("in", CmpOp::in);
}

bool test_accepts_undefined(std::string_view name) {
  static constexpr std::string_view names[] = {
      "defined", "undefined", "none",    "boolean",  "false",    "true",    "integer", "float",
      "number",  "string",    "mapping", "sequence", "callable", "escaped", "sameas"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

}  // namespace jinja::detail

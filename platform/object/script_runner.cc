#include "platform/object/script_runner.h"

#include <lua.hpp>
#include <memory>

namespace object {
namespace {

struct StateCloser {
  void operator()(lua_State* state) const { lua_close(state); }
};
using StatePtr = std::unique_ptr<lua_State, StateCloser>;

// The error object on top of the stack as text. Scripts may raise any value
// (error({}), error(nil)); tostring's rules describe it.
std::string ErrorText(lua_State* state) {
  size_t length = 0;
  const char* text = luaL_tolstring(state, -1, &length);
  return text ? std::string(text, length) : std::string("(error without a description)");
}

// The error object that os.exit raises: its address is unique to this
// file, so no value a script makes can pass for it.
char gExitMarker;
constexpr char kExitStatusKey[] = "object.script_runner.exit_status";

// os.exit([status [, close]]) ends the script with status (true: 0, false:
// 1) by raising the marker; RunScript tells it from an error.
int ScriptExit(lua_State* state) {
  int status = 0;
  if (lua_isboolean(state, 1)) {
    status = lua_toboolean(state, 1) ? 0 : 1;
  } else if (!lua_isnoneornil(state, 1)) {
    status = static_cast<int>(luaL_checkinteger(state, 1));
  }
  lua_pushinteger(state, status);
  lua_setfield(state, LUA_REGISTRYINDEX, kExitStatusKey);
  lua_pushlightuserdata(state, &gExitMarker);
  return lua_error(state);
}

}  // namespace

std::optional<std::string> RunScript(const std::string* source, const std::string& chunk_name,
                                     int* exit_status) {
  if (exit_status) *exit_status = 0;
  if (!source) return std::string("no script source");
  StatePtr state(luaL_newstate());
  if (!state) return std::string("not enough memory");
  // Opened under protection: running out of memory here is an error to
  // report, not a panic that ends the process.
  lua_pushcfunction(state.get(), [](lua_State* s) {
    luaL_openlibs(s);
    lua_getglobal(s, "os");
    lua_pushcfunction(s, ScriptExit);
    lua_setfield(s, -2, "exit");
    lua_pop(s, 1);
    return 0;
  });
  if (lua_pcall(state.get(), 0, 0, 0) != LUA_OK) return ErrorText(state.get());
  // "=" + name: the chunk is named as given, not as a quoted excerpt of it.
  const std::string name = "=" + chunk_name;
  if (luaL_loadbufferx(state.get(), source->data(), source->size(), name.c_str(), "t") != LUA_OK) {
    return ErrorText(state.get());
  }
  if (lua_pcall(state.get(), 0, 0, 0) != LUA_OK) {
    if (lua_touserdata(state.get(), -1) != &gExitMarker) return ErrorText(state.get());
    lua_getfield(state.get(), LUA_REGISTRYINDEX, kExitStatusKey);
    const int status = static_cast<int>(lua_tointeger(state.get(), -1));
    if (exit_status) *exit_status = status;
    if (status != 0) return "the script ended with os.exit(" + std::to_string(status) + ")";
  }
  return std::nullopt;
}

std::string EscapeForQuotedString(std::string_view text) {
  static constexpr char kDigits[] = "0123456789";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          // Always three digits, so that a digit after it is not read as
          // part of the escape.
          out += '\\';
          out += kDigits[byte / 100];
          out += kDigits[byte / 10 % 10];
          out += kDigits[byte % 10];
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace object

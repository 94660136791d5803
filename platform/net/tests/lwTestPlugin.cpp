// A plug-in of the tests: each entry point exercises one thing the host offers, and a journal
// file (setting `journal`) records load, unload and the slow request, so tests can see them.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "lwPlugin.h"
#include "lwWebServer.h"
#include "lwWorkerThread.h"

namespace {

std::string greeting = "(none)";
std::string journal;
bool failLoad = false;

void Journal(const std::string& line) {
  if (journal.empty()) return;
  std::ofstream(journal, std::ios::app) << line << "\n";
}

lwWorkerThread& Worker() { return *lwCurrentWorker(); }

void Load() {
  if (failLoad) {
    lwErrorObject error;
    error.subSystem = "TestPlugin";
    error.subCode = 7;
    error.description = "asked to fail";
    error.operation = "LOAD";
    Worker().RaiseError(error);
  }
  Journal("load");
}

void Unload() { Journal("unload"); }

// The greeting from the settings and the variable AMT.
void Hello() {
  std::optional<std::string> amount = Worker().GetVar("AMT");
  Worker().HTTPResponse.Content = greeting + "|" + amount.value_or("(absent)");
}

void Request() {
  Worker().HTTPResponse.ContentType = "text/plain; charset=utf-8";
  Worker().HTTPResponse.Content = Worker().HTTPRequest.AsString();
}

// The client's address and scheme as the server believes them.
void Client() {
  Worker().HTTPResponse.Content = Worker().HTTPRequest.RemoteAddress + " " + Worker().HTTPRequest.Scheme;
}

void Raise() {
  lwErrorObject error;
  error.subSystem = "Pay<b>&\"Unity\"";
  error.subCode = 42;
  error.description = "<script>alert(1)</script>";
  error.operation = "RAISE&CO";
  error.severity = 2;
  Worker().RaiseError(error);
  Worker().HTTPResponse.Content = "the handler returned";
}

void Throw() { throw std::runtime_error("thrown by the test plug-in"); }

void RelativePath() {
  std::optional<std::string> relative = Worker().Parent->GetRelativePath(Worker().GetVar("path").value_or(""));
  Worker().HTTPResponse.Content = relative.value_or("(absent)");
}

// Journals its start, then takes `ms` milliseconds: a request still running when a stop begins.
void Slow() {
  Journal("slow-start");
  int milliseconds = std::stoi(Worker().GetVar("ms").value_or("0"));
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  Worker().HTTPResponse.Content = "slow done";
  Journal("slow-end");
}

// Any status the query names, with a field that is fine and three that would break the head.
void Status() {
  Worker().HTTPResponse.StatusCode = std::stoi(Worker().GetVar("code").value_or("200"));
  Worker().HTTPResponse.Content = "status body";
  Worker().HTTPResponse.SetHeader("X-Good", "fine");
  Worker().HTTPResponse.SetHeader("X-Bad", "a\r\nInjected: yes");
  Worker().HTTPResponse.SetHeader("X-Bad-Del", "a\x7f");
  Worker().HTTPResponse.SetHeader("Content-Length", "0");
}

// A page of about the order form's size, as a stand-in for the benchmark of "/prg/checkout".
void Page() {
  static const std::string page = [] {
    std::string text = "<!doctype html><html><head><title>checkout_1</title></head><body>";
    while (text.size() < 1900) text += "<p>The quick brown fox jumps over the lazy dog.</p>";
    return text + "</body></html>";
  }();
  Worker().HTTPResponse.Content = page;
}

int Configure(const lwPluginSetting* settings, size_t count, char* error, size_t errorSize) {
  for (size_t i = 0; i < count; ++i) {
    std::string name = settings[i].name;
    std::string value = settings[i].value;
    if (name == "greeting") greeting = value;
    if (name == "journal") journal = value;
    if (name == "failLoad") failLoad = value == "yes";
    if (name == "refuse") {
      std::snprintf(error, errorSize, "refuse is set to %s", value.c_str());
      return 1;
    }
  }
  return 0;
}

const lwPluginEntryPoint kEntryPoints[] = {
    {"HELLO", Hello}, {"REQUEST", Request}, {"RAISE", Raise}, {"THROW", Throw},
    {"RELPATH", RelativePath}, {"SLOW", Slow}, {"CHECKOUT", Page}, {"STATUS", Status},
    {"CLIENT", Client},
    {nullptr, nullptr},
};

const char* const kSettingNames[] = {"greeting", "journal", "failLoad", "refuse", nullptr};

const lwPluginTable kTable = {
    LW_PLUGIN_TABLE_VERSION, "testplugin", Load, Unload, kEntryPoints, kSettingNames, Configure,
};

}  // namespace

extern "C" LW_API const lwPluginTable* lwPluginEntry(void) { return &kTable; }

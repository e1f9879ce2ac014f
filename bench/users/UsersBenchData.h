// What the users pane's benchmark and its baseline share: the application, the 50,000
// users and the heap measure.
#pragma once

#include "api/framework/Collection.h"
#include "api/objects/User.h"

#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>

#include <string>

namespace quarn::bench {

inline constexpr int kUsers = 50000;

inline QApplication& App()
{
  static int argc = 1;
  static char name[] = "bench_users_pane";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static char dir[] = "/tmp/quarn-usersbench-XXXXXX";
    if (mkdtemp(dir))
      quarn::platform::SetRegistryDirectory(dir);
    return new QApplication(argc, argv);
  }();
  return *app;
}

inline const char* const kFirst[] = {"Anna",  "Bruno", "Carla", "Dora", "Emil",
                                     "Frida", "Greta", "Hugo",  "Ida",  "Jonas"};
inline const char* const kLast[] = {"Berg",  "Keller", "Diaz",   "Lind",   "Novak",
                                    "Olsen", "Holm",   "Brandt", "Sommer", "Weber"};

// count users of three card types, levels 0-2 and 7, a quarter with a valid period.
inline CComPtr<ICollection> MakeUsers(int count)
{
  CComObject<CCollection>* object = nullptr;
  CComObject<CCollection>::CreateInstance(&object);
  CComPtr<ICollection> collection(object);
  for (int i = 0; i < count; ++i) {
    CComObject<CUser>* created = nullptr;
    CComObject<CUser>::CreateInstance(&created);
    CComPtr<IUser> user(created);
    const std::string name = std::string(kFirst[i % 10]) + " " + kLast[(i / 10) % 10] + " " + std::to_string(i);
    const std::string number = std::to_string(1000000 + i * 7);
    const std::u16string name16(name.begin(), name.end());
    const std::u16string number16(number.begin(), number.end());
    user->_Init(ctTarvelo, CComBSTR(number16.c_str()), CComBSTR(u""), static_cast<EUserLevel>(i % 7 == 0 ? 7 : i % 3),
                CComBSTR(name16.c_str()), -1);
    user->put_UserGroupID(i % 16);
    if (i % 4 == 0)
      user->SetValidPeriod(45000.0 + i % 300, 46000.0);
    collection->Add(CComVariant(static_cast<IDispatch*>(user.p)));
  }
  return collection;
}

// The users pane benchmarks' 50,000 users, made once.
inline CComPtr<ICollection> Users()
{
  static CComPtr<ICollection> users = MakeUsers(kUsers);
  return users;
}

// Bytes allocated, counting the large blocks malloc maps on their own.
inline size_t HeapInUse()
{
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Seconds per row (the printed figure, e.g. "1.2u", is per row).
inline benchmark::Counter PerRow()
{
  return benchmark::Counter(static_cast<double>(kUsers),
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace quarn::bench

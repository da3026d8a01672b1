// Reads the built VST3 module's class factory directly through the SDK's interfaces.

#include "pluginterfaces/base/ipluginbase.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#ifndef VEYRA_VST3_SO
 #error "VEYRA_VST3_SO must name the built module's shared object"
#endif

using namespace Steinberg;

namespace
{
struct Module
{
    void* handle = nullptr;
    IPluginFactory* factory = nullptr;

    Module()
    {
        handle = dlopen (VEYRA_VST3_SO, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        using Entry = bool (*) (void*);
        using GetFactory = IPluginFactory* (*)();
        if (auto entry = reinterpret_cast<Entry> (dlsym (handle, "ModuleEntry")))
            entry (handle);
        if (auto get = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory")))
            factory = get();
    }

    ~Module()
    {
        if (factory != nullptr)
            factory->release();
        if (handle != nullptr)
        {
            using Exit = bool (*)();
            if (auto exitFn = reinterpret_cast<Exit> (dlsym (handle, "ModuleExit")))
                exitFn();
            dlclose (handle);
        }
    }
};

std::string fromUtf16 (const char16* text)
{
    std::string s;
    for (; *text != 0; ++text)
        s.push_back ((char) *text); // the texts here are ASCII
    return s;
}
} // namespace

TEST (Vst3Factory, VendorClassesAndIds)
{
    Module module;
    ASSERT_NE (module.handle, nullptr) << dlerror();
    ASSERT_NE (module.factory, nullptr);

    PFactoryInfo info;
    ASSERT_EQ (module.factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Orlent");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_TRUE ((info.flags & PFactoryInfo::kUnicode) != 0);

    ASSERT_EQ (module.factory->countClasses(), 3);

    IPluginFactory3* f3 = nullptr;
    ASSERT_EQ (module.factory->queryInterface (IPluginFactory3::iid, reinterpret_cast<void**> (&f3)), kResultOk);
    ASSERT_NE (f3, nullptr);

    const char* categories[] = { "Audio Module Class", "Component Controller Class", "Plugin Compatibility Class" };
    const char* subCategories[] = { "Fx|Dynamics", "Fx|Dynamics", "" };
    std::vector<std::string> ids;

    for (int32 i = 0; i < 3; ++i)
    {
        PClassInfoW ci;
        ASSERT_EQ (f3->getClassInfoUnicode (i, &ci), kResultOk);
        EXPECT_STREQ (ci.category, categories[i]);
        EXPECT_EQ (fromUtf16 (ci.name), "Veyra Limit Tova");
        EXPECT_EQ (fromUtf16 (ci.vendor), "Orlent");
        EXPECT_EQ (fromUtf16 (ci.version), "0.2.0");
        EXPECT_EQ (fromUtf16 (ci.sdkVersion), "VST 3.7.12");
        EXPECT_STREQ (ci.subCategories, subCategories[i]);
        EXPECT_EQ (ci.classFlags, 0u);
        EXPECT_EQ (ci.cardinality, PClassInfo::kManyInstances);
        EXPECT_EQ (std::memcmp (ci.cid + 8, "QXzrWqzt", 8), 0) << "class " << i;
        ids.emplace_back (reinterpret_cast<const char*> (ci.cid), 16);

        PClassInfo2 c2;
        ASSERT_EQ (f3->getClassInfo2 (i, &c2), kResultOk);
        EXPECT_STREQ (c2.name, "Veyra Limit Tova");
        EXPECT_STREQ (c2.version, "0.2.0");
    }
    EXPECT_NE (ids[0], ids[1]);
    EXPECT_NE (ids[1], ids[2]);
    f3->release();
}

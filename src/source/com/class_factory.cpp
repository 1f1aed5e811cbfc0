/*
 * Supplies the COM objects through which a client reaches the media source. The class factory's
 * CreateInstance makes an activation object, and that object's ActivateObject creates the source
 * on first use and keeps it for later calls. ShutdownObject and DetachObject both take the kept
 * source away, the first shutting it down and the second just letting go of it. Attribute calls on
 * the activation object go to a separate Media Foundation store, while lock_ guards the source
 * alone.
 */
#include "class_factory.h"

#include <mfapi.h>
#include <mfidl.h>

#include <atomic>
#include <mutex>

#include "com_ref.h"
#include "com_server.h"
#include "media_source.h"
#include "trace.h"

namespace lumora::com {
namespace {

// A stateless factory: apart from its reference count it holds nothing, so concurrent
// CreateInstance calls share no data in it.
class LumoClassFactory final : public IClassFactory, private ServerCounted {
public:
    // Nothing to set up; it mirrors LumoActivate::initialize because both classes are built by the
    // same create_object template.
    HRESULT initialize() { return S_OK; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            // The pointer handed out carries its own reference, which the caller must release.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The result is kept in a local because references_ is gone after the delete, and because
        // another thread may change the counter between two reads.
        const ULONG count = --references_;
        if (count == 0) delete this;
        return count;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        // Aggregation is not supported, so an outer object is refused before anything is created,
        // and the caller's pointer is cleared where there is one.
        if (outer != nullptr) {
            if (out != nullptr) *out = nullptr;
            return CLASS_E_NOAGGREGATION;
        }
        // What the client gets is an activation object, not the source; iid must be an interface
        // that LumoActivate answers.
        return create_activate(iid, out);
    }
    // Locks are counted and not kept as a flag, so each TRUE needs a matching FALSE.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            server_add();
        } else {
            server_remove();
        }
        return S_OK;
    }

private:
    std::atomic<ULONG> references_{1};
};

// IMFActivate extends IMFAttributes, so this object has to answer the whole attribute interface
// besides activation. It does so by holding a store and forwarding to it, and keeps at most one
// source at a time.
class LumoActivate final : public IMFActivate, private ServerCounted {
public:
    // Must succeed before any attribute call, since those use attributes_ without a null check.
    // The 4 is the initial capacity and not a limit; the store grows as items are added.
    HRESULT initialize() { return MFCreateAttributes(attributes_.put(), 4); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // The work runs inside no_throw because a C++ exception must not cross a COM boundary;
        // ActivateObject does the same.
        return no_throw([&]() -> HRESULT {
            if (out == nullptr) return E_POINTER;
            trace("ACT QI  %s %s", guid_text(iid).c_str(), iid_name(iid));
            // One pointer serves all three interfaces because they form a single inheritance
            // chain. The source's interfaces are not answered here; they are reached through
            // ActivateObject.
            if (iid == IID_IUnknown || iid == IID_IMFAttributes || iid == IID_IMFActivate) {
                *out = static_cast<IMFActivate*>(this);
                AddRef();
                return S_OK;
            }
            *out = nullptr;
            trace("ACT QI  -> E_NOINTERFACE");
            return E_NOINTERFACE;
        });
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG count = --references_;
        if (count == 0) delete this;  // the source reference goes with it, without a shutdown
        return count;
    }

    // IMFAttributes: every call goes to the attribute store unchanged.
    HRESULT STDMETHODCALLTYPE GetItem(REFGUID key, PROPVARIANT* value) override { return attributes_->GetItem(key, value); }
    HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override {
        return attributes_->GetItemType(key, type);
    }
    HRESULT STDMETHODCALLTYPE CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) override {
        return attributes_->CompareItem(key, value, result);
    }
    // Compares the inner store, not this wrapper, with the other attributes.
    HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type, BOOL* result) override {
        return attributes_->Compare(theirs, type, result);
    }
    HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) override { return attributes_->GetUINT32(key, value); }
    HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) override { return attributes_->GetUINT64(key, value); }
    HRESULT STDMETHODCALLTYPE GetDouble(REFGUID key, double* value) override { return attributes_->GetDouble(key, value); }
    HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) override { return attributes_->GetGUID(key, value); }
    HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key, UINT32* length) override {
        return attributes_->GetStringLength(key, length);
    }
    HRESULT STDMETHODCALLTYPE GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) override {
        return attributes_->GetString(key, value, size, length);
    }
    HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) override {
        return attributes_->GetAllocatedString(key, value, length);
    }
    HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID key, UINT32* size) override { return attributes_->GetBlobSize(key, size); }
    HRESULT STDMETHODCALLTYPE GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* written) override {
        return attributes_->GetBlob(key, buffer, size, written);
    }
    HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) override {
        return attributes_->GetAllocatedBlob(key, buffer, size);
    }
    HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID iid, void** out) override {
        return attributes_->GetUnknown(key, iid, out);
    }
    HRESULT STDMETHODCALLTYPE SetItem(REFGUID key, REFPROPVARIANT value) override { return attributes_->SetItem(key, value); }
    HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) override { return attributes_->DeleteItem(key); }
    HRESULT STDMETHODCALLTYPE DeleteAllItems() override { return attributes_->DeleteAllItems(); }
    HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) override { return attributes_->SetUINT32(key, value); }
    HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) override { return attributes_->SetUINT64(key, value); }
    HRESULT STDMETHODCALLTYPE SetDouble(REFGUID key, double value) override { return attributes_->SetDouble(key, value); }
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) override { return attributes_->SetGUID(key, value); }
    HRESULT STDMETHODCALLTYPE SetString(REFGUID key, LPCWSTR value) override { return attributes_->SetString(key, value); }
    HRESULT STDMETHODCALLTYPE SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override {
        return attributes_->SetBlob(key, buffer, size);
    }
    HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* value) override { return attributes_->SetUnknown(key, value); }
    // Locks the attribute store for the caller. It is unrelated to lock_, so ActivateObject can
    // still run while the store is locked.
    HRESULT STDMETHODCALLTYPE LockStore() override { return attributes_->LockStore(); }
    HRESULT STDMETHODCALLTYPE UnlockStore() override { return attributes_->UnlockStore(); }
    HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) override { return attributes_->GetCount(count); }
    HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override {
        return attributes_->GetItemByIndex(index, key, value);
    }
    HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* destination) override {
        return attributes_->CopyAllItems(destination);
    }

    // Repeated calls return interfaces of the same source until ShutdownObject or DetachObject
    // takes it away.
    HRESULT STDMETHODCALLTYPE ActivateObject(REFIID iid, void** out) override {
        return no_throw([&]() -> HRESULT {
            if (out == nullptr) return E_POINTER;
            *out = nullptr;
            trace("ACT ActivateObject %s %s", guid_text(iid).c_str(), iid_name(iid));
            // Held through creation, so two threads making the first call together cannot create
            // two sources. It also covers the QueryInterface below, so the source cannot be taken
            // away in between.
            std::lock_guard<std::mutex> guard(lock_);
            if (!source_) {
                // The source is requested as IMFMediaSource whatever iid the caller wants, because
                // ShutdownObject needs that interface. The attributes set on this object are not
                // passed along.
                const HRESULT created = create_source(IID_IMFMediaSource, reinterpret_cast<void**>(source_.put()));
                if (FAILED(created)) {
                    trace("ACT ActivateObject -> source create failed 0x%08lX", static_cast<unsigned long>(created));
                    return created;
                }
            }
            // Gives the caller a reference of its own beside the one kept here. If the source
            // lacks iid, the call fails but the source stays for the next attempt.
            return source_->QueryInterface(iid, out);
        });
    }
    HRESULT STDMETHODCALLTYPE ShutdownObject() override {
        trace("ACT ShutdownObject");
        // Declared outside the locked block so that the source outlives the lock.
        ComRef<IMFMediaSource> source;
        {
            std::lock_guard<std::mutex> guard(lock_);
            source = std::move(source_);
        }
        // Called after the lock is released: Shutdown may take time, and a call back into this
        // object would deadlock on the non-recursive mutex. With no source there is nothing to do,
        // and the call still succeeds. Shutdown's own result is not passed on.
        if (source) source->Shutdown();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DetachObject() override {
        trace("ACT DetachObject");
        // The reference taken from source_ is dropped when this local ends, after the lock is
        // released. Unlike ShutdownObject, nothing calls Shutdown, so a client that holds its own
        // reference can go on using the source.
        ComRef<IMFMediaSource> source;
        {
            std::lock_guard<std::mutex> guard(lock_);
            source = std::move(source_);
        }
        return S_OK;
    }

private:
    // Starts at 1 for the creator's reference, so the object survives until that one is released
    // as well.
    std::atomic<ULONG> references_{1};
    std::mutex lock_;
    // Created by initialize() and not replaced afterwards, so the forwarding methods read the
    // pointer without lock_.
    ComRef<IMFAttributes> attributes_;
    ComRef<IMFMediaSource> source_;  // lock_
};

}  // namespace

HRESULT create_class_factory(REFIID iid, void** out) { return create_object<LumoClassFactory>(iid, out); }

// Each call makes a separate activation object with its own attributes and its own source;
// CreateInstance above relies on this.
HRESULT create_activate(REFIID iid, void** out) { return create_object<LumoActivate>(iid, out); }

}  // namespace lumora::com

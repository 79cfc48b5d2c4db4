/* A fake counter library behind the counter seam: named counters with scripted samples
 * (one per collection, the last repeated), rate counters that need two samples, chosen
 * failure codes, counts of the calls that the tests look at, and a count of the calls
 * that changed or collected one query while another such call was still in it. */
#ifndef NVN_TEST_FAKE_PDH_H
#define NVN_TEST_FAKE_PDH_H

#include "nvnperf/pdh_api.h"

#include <cmath>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct fake_sample {
	double value;
	uint32_t raw_status;  /* the raw sample's own status */
	uint32_t calc_status; /* the computed value's status */
};

struct fake_counter_def {
	std::wstring path;
	bool rate;                        /* a value needs the previous sample */
	std::vector<fake_sample> samples; /* sample n is taken at the n-th collection */
	uint32_t add_status;
	uint32_t validate_status;
};

struct fake_handle {
	std::wstring path;
	void *query;
	size_t taken; /* collections seen; 0: no sample yet */
	bool removed;
};

class fake_pdh {
public:
	std::map<uint32_t, std::wstring> names;
	std::list<fake_counter_def> counters;
	std::list<fake_handle> handles;
	uint32_t open_status = 0;
	uint32_t collect_status = 0;
	int lookups = 0, sleeps = 0, collects = 0, opens = 0, closes = 0;
	bool previous_passed = false;
	/* How long a call that changes or collects a query stays in it, in microseconds:
	 * long enough for a call of another thread to walk in. */
	unsigned query_call_us = 0;
	int overlaps = 0;

	fake_pdh()
	{
		active() = this;
		saved = pdh_use(&table);
	}

	~fake_pdh()
	{
		pdh_use(saved);
		active() = nullptr;
	}

	fake_counter_def &add(const std::wstring &path, std::vector<fake_sample> samples, bool rate = false)
	{
		counters.push_back({path, rate, std::move(samples), 0, 0});
		return counters.back();
	}

	fake_counter_def *find(const std::wstring &path)
	{
		for (auto &c : counters) {
			if (c.path == path)
				return &c;
		}
		return nullptr;
	}

	int live_handles() const
	{
		int n = 0;

		for (const auto &h : handles)
			n += h.removed ? 0 : 1;
		return n;
	}

private:
	const pdh_api *saved;
	int query_object = 0;
	/* The fake's own lists are guarded: what is tested is the callers' order of calls,
	 * seen through the overlap count. */
	std::recursive_mutex guard;
	std::map<void *, int> in_query;

	/* Marks the query busy for the call and query_call_us after it, counting a call that
	 * finds it busy. Made before the guard is taken, so that the wait holds no lock. */
	class query_call {
	public:
		query_call(fake_pdh *f, void *query) : f(f), query(query)
		{
			std::lock_guard<std::recursive_mutex> hold(f->guard);

			if (0 != f->in_query[query]++)
				f->overlaps++;
		}

		~query_call()
		{
			if (0 != f->query_call_us)
				std::this_thread::sleep_for(std::chrono::microseconds(f->query_call_us));

			std::lock_guard<std::recursive_mutex> hold(f->guard);

			f->in_query[query]--;
		}

	private:
		fake_pdh *f;
		void *query;
	};

	static fake_pdh *&active()
	{
		static fake_pdh *current = nullptr;
		return current;
	}

	static fake_handle *handle(pdh_counter counter)
	{
		return static_cast<fake_handle *>(counter);
	}

	static uint32_t lookup_name(uint32_t index, wchar_t *buffer, uint32_t *size)
	{
		std::lock_guard<std::recursive_mutex> hold(active()->guard);
		fake_pdh *f = active();
		auto it = f->names.find(index);

		f->lookups++;
		if (f->names.end() == it)
			return PDH_INVALID_ARGUMENT;
		if (it->second.size() + 1 > *size) {
			*size = (uint32_t)it->second.size() + 1;
			return PDH_MORE_DATA;
		}
		wmemcpy(buffer, it->second.c_str(), it->second.size() + 1);
		return 0;
	}

	static uint32_t open_query(pdh_query *query)
	{
		std::lock_guard<std::recursive_mutex> hold(active()->guard);
		fake_pdh *f = active();

		f->opens++;
		if (0 != f->open_status)
			return f->open_status;
		*query = &f->query_object + f->opens;
		return 0;
	}

	static uint32_t add_counter(pdh_query query, const wchar_t *path, pdh_counter *counter)
	{
		query_call in(active(), query);
		std::lock_guard<std::recursive_mutex> hold(active()->guard);
		fake_pdh *f = active();
		fake_counter_def *def = f->find(path);

		if (nullptr == def)
			return PDH_CSTATUS_NO_OBJECT;
		if (0 != def->add_status)
			return def->add_status;
		f->handles.push_back({path, query, 0, false});
		*counter = &f->handles.back();
		return 0;
	}

	static uint32_t validate_path(const wchar_t *path)
	{
		std::lock_guard<std::recursive_mutex> hold(active()->guard);
		fake_counter_def *def = active()->find(path);

		return nullptr == def ? PDH_CSTATUS_NO_OBJECT : def->validate_status;
	}

	static uint32_t remove_counter(pdh_counter counter)
	{
		query_call in(active(), handle(counter)->query);
		std::lock_guard<std::recursive_mutex> hold(active()->guard);
		handle(counter)->removed = true;
		return 0;
	}

	static uint32_t collect(pdh_query query)
	{
		query_call in(active(), query);
		std::lock_guard<std::recursive_mutex> hold(active()->guard);
		fake_pdh *f = active();

		f->collects++;
		if (0 != f->collect_status)
			return f->collect_status;
		for (auto &h : f->handles) {
			if (!h.removed && h.query == query)
				h.taken++;
		}
		return 0;
	}

	static const fake_sample *sample(const fake_counter_def *def, size_t taken)
	{
		if (0 == taken || def->samples.empty())
			return nullptr;
		return &def->samples[std::min(taken, def->samples.size()) - 1];
	}

	static uint32_t get_raw(pdh_counter counter, raw_counter *raw)
	{
		std::lock_guard<std::recursive_mutex> hold(active()->guard);
		fake_handle *h = handle(counter);
		fake_counter_def *def = active()->find(h->path);
		const fake_sample *s = sample(def, h->taken);

		*raw = raw_counter();
		if (nullptr == s) {
			raw->status = PDH_CSTATUS_INVALID_DATA;
			return 0;
		}
		raw->status = s->raw_status;
		raw->first_value = (int64_t)std::llround(s->value * 1000);
		raw->second_value = (int64_t)h->taken;
		return 0;
	}

	static uint32_t calculate(pdh_counter counter, const raw_counter *newest, const raw_counter *previous,
			uint32_t *status, double *value)
	{
		std::lock_guard<std::recursive_mutex> hold(active()->guard);
		fake_pdh *f = active();
		fake_counter_def *def = f->find(handle(counter)->path);
		const fake_sample *s = sample(def, (size_t)newest->second_value);

		f->previous_passed = nullptr != previous;
		*value = 0;
		if (nullptr == s) {
			*status = PDH_CSTATUS_INVALID_DATA;
			return 0;
		}
		if (def->rate && nullptr == previous) {
			*status = PDH_CSTATUS_INVALID_DATA;
			return 0;
		}
		*status = s->calc_status;
		*value = (double)newest->first_value / 1000;
		return 0;
	}

	static void close_query(pdh_query query)
	{
		std::lock_guard<std::recursive_mutex> hold(active()->guard);
		active()->closes++;
	}

	/* A hundredth of the time asked: waits stay real, tests stay short. */
	static void sleep_ms(unsigned milliseconds)
	{
		active()->sleeps++;
		std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds / 100));
	}

	const pdh_api table = {lookup_name, open_query, add_counter, validate_path, remove_counter,
			collect, get_raw, calculate, close_query, sleep_ms};
};

#endif

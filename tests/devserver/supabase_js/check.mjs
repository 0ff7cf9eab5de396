// The official Supabase client (@supabase/supabase-js) against the local stand-in, as a shop's
// own script would use it: sign-in as two users, upserts, reads with filters and ranges,
// the functions, and what the second user must not reach.
// Usage: node check.mjs <url> <publishable key> <email A> <email B> <password>
import { createClient } from '@supabase/supabase-js';
import assert from 'node:assert/strict';

const [url, key, emailA, emailB, password] = process.argv.slice(2);
const options = { auth: { persistSession: false, autoRefreshToken: false } };

async function signedIn(email) {
  const client = createClient(url, key, options);
  const { data, error } = await client.auth.signInWithPassword({ email, password });
  assert.equal(error, null, `sign-in of ${email}: ${error?.message}`);
  assert.ok(data.session?.access_token, 'a session');
  return { client, id: data.user.id };
}

// The answer's data; a failure names the step.
function ok(step, { data, error }) {
  assert.equal(error, null, `${step}: ${JSON.stringify(error)}`);
  return data;
}
function refused(step, { error }, code) {
  assert.ok(error, `${step}: expected error ${code}, it succeeded`);
  assert.equal(error.code, code, `${step}: ${JSON.stringify(error)}`);
}
const uuid = (n) => `5a000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

const a = await signedIn(emailA);
const b = await signedIn(emailB);

// Upserts of objects with different keys: the client names the columns as quoted names
// (columns="id","name",...), and with defaultToNull false asks for the defaults of missing ones.
ok('upsert products', await a.client.from('products').upsert(
  [{ id: uuid(1), name: 'Caneca', price: 25.9, stock: 10, track_stock: true },
   { id: uuid(2), name: 'Arte', price: 50 },
   { id: uuid(3), name: 'Lona', sale_unit: 'meter', stock: 20, track_stock: true }],
  { onConflict: 'id', defaultToNull: false }));
const merged = ok('upsert returning rows', await a.client.from('products')
  .upsert([{ id: uuid(2), name: 'Arte final', price: 55 }], { onConflict: 'id' }).select('id,name,price'));
assert.deepEqual(merged, [{ id: uuid(2), name: 'Arte final', price: 55 }]);
const ignored = ok('upsert ignoring duplicates', await a.client.from('products')
  .upsert([{ id: uuid(1), name: 'Outro nome' }], { onConflict: 'id', ignoreDuplicates: true }).select('id'));
assert.deepEqual(ignored, [], 'an existing row is left alone');

// Reads: filters, order, ranges, quoted names and aliases, an exact count, one row as an object.
const tracked = ok('filtered read', await a.client.from('products').select('id, name, stock')
  .eq('track_stock', true).gte('stock', 1).order('name', { ascending: true }));
assert.deepEqual(tracked.map((p) => p.name), ['Caneca', 'Lona']);
const page = await a.client.from('products').select('name', { count: 'exact' }).order('name').range(1, 2);
assert.deepEqual(ok('range', page).map((p) => p.name), ['Caneca', 'Lona']);
assert.equal(page.count, 3);
const quoted = ok('quoted names', await a.client.from('products').select('"id","name",preco:price').in('id', [uuid(1), uuid(3)]).order('id'));
assert.deepEqual(quoted, [{ id: uuid(1), name: 'Caneca', preco: 25.9 }, { id: uuid(3), name: 'Lona', preco: 0 }]);
const one = ok('single', await a.client.from('products').select('name').eq('id', uuid(1)).single());
assert.deepEqual(one, { name: 'Caneca' });
assert.deepEqual(ok('limit and not', await a.client.from('products').select('name').not('name', 'eq', 'Caneca').order('name', { ascending: false }).limit(1)),
  [{ name: 'Lona' }]);

// A sale as the program sends it, paid and partly returned through the functions.
ok('sale', await a.client.from('sales').upsert([{ id: uuid(10), total: 51.8, payment_method: 'PIX', status: 'pending' }], { onConflict: 'id' }));
ok('lines', await a.client.from('sale_items').upsert(
  [{ id: uuid(11), sale_id: uuid(10), product_id: uuid(1), product_name: 'Caneca', quantity: 2, unit_price: 25.9, subtotal: 51.8 },
   { id: uuid(12), sale_id: uuid(10), product_id: uuid(3), product_name: 'Lona', quantity: 2.5, unit_price: 0, subtotal: 0, unit_type: 'meter' }],
  { onConflict: 'id', defaultToNull: false }));
const marked = ok('mark_sales_paid', await a.client.rpc('mark_sales_paid', { p_sale_ids: [uuid(10)], p_payment_methods: ['PIX'] }));
assert.deepEqual(marked, [{ id: uuid(10), status: 'paid' }]);
ok('return', await a.client.from('sale_returns').insert({ id: uuid(13), sale_id: uuid(10), sale_item_id: uuid(12), quantity: 1.2, amount: 0 }));
assert.equal(ok('apply_sale_return', await a.client.rpc('apply_sale_return', { p_return_id: uuid(13) })), true);
assert.equal(ok('restock_product', await a.client.rpc('restock_product', { p_product_id: uuid(1), p_quantity: 5, p_note: 'js' })), 13);
const stocks = ok('stocks', await a.client.from('products').select('id,stock').in('id', [uuid(1), uuid(3)]).order('id'));
assert.deepEqual(stocks.map((p) => p.stock), [13, 18], '10 - 2 + 5 mugs; 20 - 3 + 1 of the roll');
refused('status by a plain update', await a.client.from('sales').update({ status: 'cancelled' }).eq('id', uuid(10)), '23514');
assert.equal(ok('cancel_sale', await a.client.rpc('cancel_sale', { p_sale_id: uuid(10), p_reason: 'Teste' })), true);
assert.deepEqual(ok('after cancel', await a.client.from('products').select('stock').eq('id', uuid(3))), [{ stock: 20 }]);

// The second user reaches none of it; another account's ids answer as missing ones.
assert.deepEqual(ok('other reads', await b.client.from('products').select('id')), []);
assert.deepEqual(ok('other updates', await b.client.from('products').update({ name: 'x' }).eq('id', uuid(1)).select('id')), []);
refused('other marks', await b.client.rpc('mark_sale_paid', { p_sale_id: uuid(10) }), 'P0002');
refused('other restocks', await b.client.rpc('restock_product', { p_product_id: uuid(1), p_quantity: 1 }), 'P0002');
ok('own sale', await b.client.from('sales').insert({ id: uuid(20), total: 1 }));
refused('return on another account\'s line', await b.client.from('sale_returns')
  .insert({ sale_id: uuid(20), sale_item_id: uuid(11), quantity: 1 }), '23503');
refused('return on a missing line', await b.client.from('sale_returns')
  .insert({ sale_id: uuid(20), sale_item_id: uuid(99), quantity: 1 }), '23503');
refused('a sale inserted paid', await b.client.from('sales').insert({ total: 1, status: 'paid' }), '23514');
console.log('supabase-js against the stand-in: ok');

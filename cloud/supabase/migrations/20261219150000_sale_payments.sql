-- A sale paid in parts ("pagamento misto") carries its parts on the sale row, in the order
-- paid: [{"method": "PIX", "amount": 50.00, "handed": 50.00, "prepaid": false}, ...] where
-- amount is what the part paid towards the sale (cash net of change), handed what was given
-- in that method, and prepaid marks an order's deposit taken before the sale. Null: a sale of
-- one payment (every older row), one payment of payment_method for its total.
-- The column lives on `sales`, so row-level security and the grants of the earlier
-- migrations cover it: an account reads and writes only its own sales' parts.
alter table public.sales add column if not exists payments jsonb;

-- The shape is checked by a trigger rather than a check constraint (which cannot look into
-- the array), and the parts of a settled sale are part of its books: a client's write
-- leaves them as they were.
create or replace function public.check_sale_payments()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if tg_op = 'UPDATE' and public.is_client_write() and old.status <> 'pending' then
    new.payments := old.payments;
  end if;
  -- CASE keeps each cast and array function to the values it reads.
  if new.payments is not null and not (
       case
         when jsonb_typeof(new.payments) <> 'array' then false
         when jsonb_array_length(new.payments) not between 1 and 20 then false
         else not exists (
           select 1
             from jsonb_array_elements(new.payments) as e(part)
            cross join lateral (
              select case when jsonb_typeof(e.part -> 'amount') = 'number' then (e.part ->> 'amount')::numeric end as amount,
                     case when jsonb_typeof(e.part -> 'handed') = 'number' then (e.part ->> 'handed')::numeric end as handed
               where jsonb_typeof(e.part) = 'object'
            ) as v
            where (e.part - 'method' - 'amount' - 'handed' - 'prepaid') <> '{}'::jsonb
               or jsonb_typeof(e.part -> 'method') is distinct from 'string'
               or char_length(e.part ->> 'method') not between 1 and 60
               or v.amount is null or v.amount <= 0 or v.amount >= 1000000000000
               or (e.part ? 'handed' and (v.handed is null or v.handed < v.amount or v.handed >= 1000000000000))
               or (e.part ? 'prepaid' and jsonb_typeof(e.part -> 'prepaid') is distinct from 'boolean'))
           -- Parts that are not objects have no row in v: counted here.
           and not exists (select 1 from jsonb_array_elements(new.payments) as e(part)
                            where jsonb_typeof(e.part) <> 'object')
       end) then
    raise exception using errcode = 'check_violation',
      message = 'new row for relation "sales" violates check constraint "sales_payments_check"';
  end if;
  return new;
end;
$$;
drop trigger if exists sales_check_payments on public.sales;
create trigger sales_check_payments before insert or update on public.sales
  for each row execute function public.check_sale_payments();

revoke all on function public.check_sale_payments() from public, anon, authenticated;

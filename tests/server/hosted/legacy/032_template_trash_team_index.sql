-- The template sync reads template_trash in the same owner scope as
-- templates (own rows outside any team, or rows of the user's teams): the
-- team half of that filter gets the index templates already has.
create index template_trash_owner_team_idx on public.template_trash (owner_team_id);

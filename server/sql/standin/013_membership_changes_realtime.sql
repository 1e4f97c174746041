-- The stand-in's realtime records the changes of a user's memberships, as
-- it does for the other followed tables.
CREATE TRIGGER realtime_capture AFTER INSERT OR DELETE OR UPDATE ON public.team_membership_changes
  FOR EACH ROW EXECUTE FUNCTION internal.realtime_capture('user_id', 'id');
